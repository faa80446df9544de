// SPDX-License-Identifier: GPL-2.0
/*
 * stbsim.ko: stand-in vendor drivers for the test kernels. The twelve driver
 * functions come from sim/vendor_sim.cpp under their exact symbol names;
 * this glue publishes their state in /proc/stbsim/ so that tests can set the
 * state they start from, inject failures and read the call log:
 *
 *   calls      the calls since the last clear, one a line; a write clears
 *   fail       the symbols whose functions fail; a write replaces the list
 *   format0    display 0's format code (read, write)
 *   format1    display 1's format code (read, write)
 *   output     display 1's HDR output type (read, write)
 *   sink       the sink's flags at 2236 and 2280, "A B" (read, write)
 *   aspect     display 1's ratio, "W H"
 *   hdmi       "started" or "stopped"
 *   audio      the HDMI audio mode
 *   set_value  a write "PATH TEXT" calls stbtree_set_value, found by name;
 *              a read gives its result
 *   hold       a write of a symbol makes each call of that function wait,
 *              once logged, until "release" is written (or 60 s have
 *              passed); a read gives "held SYMBOL", "armed SYMBOL" or "none"
 *   win_fill   how many of its record's 92 bytes HI_DRV_WIN_GetAttr fills
 *              (read, write; 92 at load)
 *   hold_exit  a write of "on" makes the module's exit wait, before its
 *              files go, until "release" is written (or 60 s have passed):
 *              the module is going, and its functions are still there; a
 *              read gives "held", "armed" or "none"
 *
 * The glue serialises its own accesses with a mutex; the driver functions,
 * called by stbtree, do not take it (tests drive one thing at a time).
 */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "kernel/stb_compat.h"
#include "kernel/stb_lookup.h"
#include "sim/stbsim_state.h"

/* The longest write taken: a path, a blank and a 510-character text fit. */
#define STBSIM_WRITE_MAX 1024

static DEFINE_MUTEX(state_lock);
static struct proc_dir_entry *stbsim_dir;
static int set_value_result = -1;

struct stbsim_file {
	const char *name;
	int (*show)(struct seq_file *m);
	/* A NUL-terminated copy of the write; 0 or a negative errno. */
	int (*store)(char *text, size_t len);
};

static int show_number(struct seq_file *m, enum stbsim_field field)
{
	seq_printf(m, "%u\n", stbsim_get(field));
	return 0;
}

static int store_number(char *text, enum stbsim_field field)
{
	unsigned int value;
	int err;

	err = kstrtouint(text, 10, &value);
	if (err)
		return err;
	stbsim_set(field, value);
	return 0;
}

static int calls_show(struct seq_file *m)
{
	unsigned int i, count = stbsim_call_count();

	for (i = 0; i < count; i++)
		seq_printf(m, "%s\n", stbsim_call(i));
	return 0;
}

static int calls_store(char *text, size_t len)
{
	stbsim_clear_calls();
	return 0;
}

static int fail_show(struct seq_file *m)
{
	seq_printf(m, "%s\n", stbsim_failures());
	return 0;
}

static int fail_store(char *text, size_t len)
{
	stbsim_set_failures(text);
	return 0;
}

static int format0_show(struct seq_file *m)
{
	return show_number(m, STBSIM_FORMAT0);
}

static int format0_store(char *text, size_t len)
{
	return store_number(text, STBSIM_FORMAT0);
}

static int format1_show(struct seq_file *m)
{
	return show_number(m, STBSIM_FORMAT1);
}

static int format1_store(char *text, size_t len)
{
	return store_number(text, STBSIM_FORMAT1);
}

static int output_show(struct seq_file *m)
{
	return show_number(m, STBSIM_OUTPUT);
}

static int output_store(char *text, size_t len)
{
	return store_number(text, STBSIM_OUTPUT);
}

static int sink_show(struct seq_file *m)
{
	seq_printf(m, "%u %u\n", stbsim_get(STBSIM_SINK_DOLBY),
		   stbsim_get(STBSIM_SINK_HDR10));
	return 0;
}

static int sink_store(char *text, size_t len)
{
	unsigned int dolby, hdr10;

	if (sscanf(text, "%u %u", &dolby, &hdr10) != 2)
		return -EINVAL;
	stbsim_set(STBSIM_SINK_DOLBY, dolby);
	stbsim_set(STBSIM_SINK_HDR10, hdr10);
	return 0;
}

static int aspect_show(struct seq_file *m)
{
	seq_printf(m, "%u %u\n", stbsim_get(STBSIM_ASPECT_WIDTH),
		   stbsim_get(STBSIM_ASPECT_HEIGHT));
	return 0;
}

static int hdmi_show(struct seq_file *m)
{
	seq_puts(m,
		 stbsim_get(STBSIM_HDMI_STARTED) ? "started\n" : "stopped\n");
	return 0;
}

static int audio_show(struct seq_file *m)
{
	return show_number(m, STBSIM_AUDIO);
}

static int set_value_show(struct seq_file *m)
{
	if (set_value_result >= 0)
		seq_printf(m, "%d\n", set_value_result);
	return 0;
}

/*
 * "PATH TEXT": the first blank separates them; a final line feed is not
 * part of the text.
 */
static int set_value_store(char *text, size_t len)
{
	int (*set_value)(const char *path, const char *text);
	char *value;

	if (len && text[len - 1] == '\n')
		text[len - 1] = '\0';
	value = strchr(text, ' ');
	if (!value)
		return -EINVAL;
	*value++ = '\0';

	set_value = (void *)stb_kallsyms_lookup_name("stbtree_set_value");
	if (!set_value)
		return -ENOENT;
	set_value_result = set_value(text, value);
	return 0;
}

/*
 * The held call. A held caller sleeps in the driver function, inside
 * stbtree's write, so it must come back to this module's code: unloading
 * stbsim meanwhile is what stbtree's pin of the module prevents. The bound
 * keeps a test that never releases from hanging its VM.
 */
#define STBSIM_HOLD_LIMIT (60 * HZ)
#define STBSIM_SYMBOL_MAX 32

static DEFINE_SPINLOCK(hold_lock);
static DECLARE_WAIT_QUEUE_HEAD(hold_wait);
static char hold_symbol[STBSIM_SYMBOL_MAX]; /* "" when not armed */
static unsigned int hold_round; /* a release ends the round */
static unsigned int holding; /* callers waiting now */

static void hold_release(void)
{
	spin_lock(&hold_lock);
	hold_symbol[0] = '\0';
	hold_round++;
	spin_unlock(&hold_lock);
	wake_up_all(&hold_wait);
}

static bool hold_round_over(unsigned int round)
{
	bool over;

	spin_lock(&hold_lock);
	over = hold_round != round;
	spin_unlock(&hold_lock);
	return over;
}

/* The call observer: the line starts with the symbol. */
static void hold_call(const char *line)
{
	size_t len = strcspn(line, " ");
	unsigned int round = 0;
	bool armed;

	spin_lock(&hold_lock);
	armed = hold_symbol[0] && strlen(hold_symbol) == len &&
		!strncmp(line, hold_symbol, len);
	if (armed) {
		holding++;
		round = hold_round;
	}
	spin_unlock(&hold_lock);
	if (!armed)
		return;

	if (!wait_event_timeout(hold_wait, hold_round_over(round),
				STBSIM_HOLD_LIMIT)) {
		pr_info("stbsim: a held call of %.*s let go after 60 s\n",
			(int)len, line);
		hold_release();
	}
	spin_lock(&hold_lock);
	holding--;
	spin_unlock(&hold_lock);
}

static int hold_show(struct seq_file *m)
{
	spin_lock(&hold_lock);
	if (holding)
		seq_printf(m, "held %s\n", hold_symbol);
	else if (hold_symbol[0])
		seq_printf(m, "armed %s\n", hold_symbol);
	else
		seq_puts(m, "none\n");
	spin_unlock(&hold_lock);
	return 0;
}

static int hold_store(char *text, size_t len)
{
	if (len && text[len - 1] == '\n')
		text[--len] = '\0';
	if (!strcmp(text, "release")) {
		hold_release();
		return 0;
	}
	if (!stbsim_is_symbol(text))
		return -EINVAL;
	spin_lock(&hold_lock);
	strscpy(hold_symbol, text, sizeof(hold_symbol));
	spin_unlock(&hold_lock);
	return 0;
}

/*
 * The held exit: the module is going away (rmmod has begun) but its code and
 * its symbols are still there, so a lookup by name still finds its
 * functions. Bounded like the held call.
 */
enum exit_hold { EXIT_RUNS, EXIT_ARMED, EXIT_HELD };

static DECLARE_WAIT_QUEUE_HEAD(exit_wait);
static enum exit_hold exit_hold;

static int hold_exit_show(struct seq_file *m)
{
	static const char *const shown[] = {
		[EXIT_RUNS] = "none\n",
		[EXIT_ARMED] = "armed\n",
		[EXIT_HELD] = "held\n",
	};

	seq_puts(m, shown[READ_ONCE(exit_hold)]);
	return 0;
}

static int hold_exit_store(char *text, size_t len)
{
	if (len && text[len - 1] == '\n')
		text[--len] = '\0';
	if (!strcmp(text, "on"))
		WRITE_ONCE(exit_hold, EXIT_ARMED);
	else if (!strcmp(text, "release"))
		WRITE_ONCE(exit_hold, EXIT_RUNS);
	else
		return -EINVAL;
	wake_up_all(&exit_wait);
	return 0;
}

static void exit_held(void)
{
	if (READ_ONCE(exit_hold) != EXIT_ARMED)
		return;
	WRITE_ONCE(exit_hold, EXIT_HELD);
	if (!wait_event_timeout(exit_wait, READ_ONCE(exit_hold) == EXIT_RUNS,
				STBSIM_HOLD_LIMIT))
		pr_info("stbsim: the held exit let go after 60 s\n");
}

static int win_fill_show(struct seq_file *m)
{
	seq_printf(m, "%u\n", stbsim_window_fill());
	return 0;
}

static int win_fill_store(char *text, size_t len)
{
	unsigned int bytes;
	int err;

	err = kstrtouint(text, 10, &bytes);
	if (err)
		return err;
	if (bytes > 92)
		return -EINVAL;
	stbsim_set_window_fill(bytes);
	return 0;
}

static const struct stbsim_file files[] = {
	{ .name = "calls", .show = calls_show, .store = calls_store },
	{ .name = "fail", .show = fail_show, .store = fail_store },
	{ .name = "format0", .show = format0_show, .store = format0_store },
	{ .name = "format1", .show = format1_show, .store = format1_store },
	{ .name = "output", .show = output_show, .store = output_store },
	{ .name = "sink", .show = sink_show, .store = sink_store },
	{ .name = "aspect", .show = aspect_show },
	{ .name = "hdmi", .show = hdmi_show },
	{ .name = "audio", .show = audio_show },
	{ .name = "set_value",
	  .show = set_value_show,
	  .store = set_value_store },
	{ .name = "hold", .show = hold_show, .store = hold_store },
	{ .name = "win_fill", .show = win_fill_show, .store = win_fill_store },
	{ .name = "hold_exit",
	  .show = hold_exit_show,
	  .store = hold_exit_store },
};

static int stbsim_show(struct seq_file *m, void *cursor)
{
	const struct stbsim_file *f = m->private;
	int ret;

	mutex_lock(&state_lock);
	ret = f->show(m);
	mutex_unlock(&state_lock);
	return ret;
}

static int stbsim_open(struct inode *inode, struct file *file)
{
	const struct stbsim_file *f = pde_data(inode);

	/* The call log can hold 1,000 lines of up to 80 characters. */
	return single_open_size(file, stbsim_show, (void *)f, 128 * 1024);
}

static ssize_t stbsim_write(struct file *file, const char __user *ubuf,
			    size_t count, loff_t *pos)
{
	struct seq_file *m = file->private_data;
	const struct stbsim_file *f = m->private;
	char *text;
	int err;

	if (!f->store)
		return -EPERM;
	if (count > STBSIM_WRITE_MAX)
		return -EINVAL;
	text = kmalloc(count + 1, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	if (copy_from_user(text, ubuf, count)) {
		err = -EFAULT;
		goto out;
	}
	text[count] = '\0';

	mutex_lock(&state_lock);
	err = f->store(text, strlen(text));
	mutex_unlock(&state_lock);
out:
	kfree(text);
	return err ? err : count;
}

#ifdef STB_PROC_OPS
static const struct proc_ops stbsim_ops = {
	.proc_open = stbsim_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_write = stbsim_write,
	.proc_release = single_release,
};
#else
static const struct file_operations stbsim_ops = {
	.owner = THIS_MODULE,
	.open = stbsim_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.write = stbsim_write,
	.release = single_release,
};
#endif

/*
 * The loader's entry points are defined under their own names rather than
 * through module_init()/module_exit(): 4.4's module_init() declares
 * init_module as a plain alias of the init function, and gcc 9 and later
 * warn that the alias lacks the function's __init attributes.
 */
int __init init_module(void)
{
	size_t i;

	stbsim_reset();
	stbsim_observe_calls(hold_call);
	stbsim_dir = proc_mkdir("stbsim", NULL);
	if (!stbsim_dir)
		return -ENOMEM;

	for (i = 0; i < ARRAY_SIZE(files); i++) {
		umode_t mode = files[i].store ? 0644 : 0444;

		if (!proc_create_data(files[i].name, mode, stbsim_dir,
				      &stbsim_ops, (void *)&files[i]))
			goto fail;
	}
	return 0;

fail:
	proc_remove(stbsim_dir);
	return -ENOMEM;
}

/*
 * A call still held here will come back into freed memory: stbtree pinned
 * nothing. Said aloud; releasing it would only hide the fault.
 */
void __exit cleanup_module(void)
{
	exit_held();
	proc_remove(stbsim_dir);
	WARN(READ_ONCE(holding), "stbsim: unloaded while a call is held\n");
}

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Stand-in vendor drivers for testing stbtree");
