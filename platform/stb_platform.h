/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The narrow interface between the module's core and the kernel it runs in.
 *
 * Two homes implement it: the kernel glue (kernel/), with the real procfs,
 * seq_file, scratch buffer, printk, locks and symbol lookup; and the
 * host model (host/), a user-space model of the same calls for the tests.
 *
 * Plain C types only: the glue is C and includes kernel headers, the core is
 * freestanding C++ and includes none. The struct tags are the kernel's own;
 * the core only ever holds pointers to them.
 */
#ifndef STB_PLATFORM_H
#define STB_PLATFORM_H

#ifdef __cplusplus
extern "C" {
#endif

struct proc_dir_entry;
struct inode;
struct file;
struct seq_file;

/* The callback of a single-record sequential output (seq_file show). */
typedef int (*stb_show_fn)(struct seq_file *m, void *cursor);

/* procfs. A null parent is the procfs root. */
struct proc_dir_entry *stb_proc_mkdir(const char *name,
				      struct proc_dir_entry *parent);
/*
 * A file served by the module's one file-operations record, `operations`,
 * which the home defines: open calls call_proc_open, read and llseek are the
 * sequential-file ones, write calls call_proc_write, release is
 * single_release.
 */
struct proc_dir_entry *stb_proc_create_data(const char *name, unsigned int mode,
					    struct proc_dir_entry *parent,
					    void *data);
void stb_remove_proc_entry(const char *name, struct proc_dir_entry *parent);
void *stb_pde_data(const struct inode *inode);
/* The private data of an open file's procfs entry: a write's row in one call. */
void *stb_file_pde_data(const struct file *file);

/* Single-record sequential output. */
int stb_single_open(struct file *file, stb_show_fn show, void *data);
void *stb_seq_private(const struct seq_file *m);
void stb_seq_write(struct seq_file *m, const char *bytes, unsigned long len);

/*
 * A write's scratch buffer: the n bytes at from_user, copied (checked) and
 * NUL-terminated in n + 1 bytes of kmalloc'd memory; null when memory is
 * short or the copy faults. May sleep.
 */
char *stb_scratch_from_user(const char *from_user, unsigned long n);
void stb_scratch_free(char *buffer);

/*
 * The kernel log at its default level. (Here and below, the attributes are
 * spelt out: the core and the host model include no kernel header, so the
 * kernel's __printf() and __must_check are not there to use.)
 */
void stb_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Address of a kernel symbol by name (kallsyms_lookup_name), 0 if none. */
unsigned long stb_lookup_name(const char *name);

/*
 * Load, before any file exists: finds what stb_pin_symbol() needs to tell a
 * module's code from the kernel's own (a home may put it off to the first
 * pin, as the kernel glue does where each lookup needs a kprobe first).
 * When something cannot be found, it says so in one log line, and
 * stb_pin_symbol() then refuses what it cannot tell.
 */
void stb_pin_setup(void);

/*
 * Keeps the module that holds the code at `address` loaded: STB_PIN_TAKEN
 * with *pin set when that module is live (the owner found, its state
 * checked and the pin taken in one section); STB_PIN_TAKEN with *pin null
 * for the kernel's own text, which needs no pin; STB_PIN_NOT_LIVE for a
 * module still coming (its init running) or going; STB_PIN_OUTSIDE for an
 * address in no module, and for any address outside a module when
 * stb_pin_setup() could not tell the kernel's text (every address when
 * it could tell no module's). Every pin is given
 * back through stb_unpin_symbol(). One step of the pin's protocol, which
 * vendor/pins.cpp holds whole.
 */
enum { STB_PIN_TAKEN = 0, STB_PIN_NOT_LIVE = -1, STB_PIN_OUTSIDE = -2 };
__attribute__((warn_unused_result)) int stb_pin_symbol(unsigned long address,
						       void **pin);
void stb_unpin_symbol(void *pin);

/*
 * The module generation: a count of the kernel's module events (a module
 * coming, becoming live, going), so that a caller can tell that no module
 * came or went between two points. stb_watch_modules() starts the count at
 * load, before any file exists; stb_unwatch_modules() ends it at unload,
 * after the last file is gone. stb_module_generation() reads it: the same
 * value twice means no module event between the two reads, a later event
 * being visible to a read that follows a pin of that module. Whenever the
 * events cannot be watched (before the start, after the end, or when the
 * kernel refused the watch, which the start says in one log line), every
 * read gives a new value.
 */
void stb_watch_modules(void);
void stb_unwatch_modules(void);
unsigned long stb_module_generation(void);

/* The kernel's simple_strtol. */
long stb_simple_strtol(const char *cp, char **endp, unsigned int base);

/*
 * The short lock around every text update and every show: a spinlock that
 * disables interrupts, so nothing may sleep while it is held.
 */
unsigned long stb_text_lock(void);
void stb_text_unlock(unsigned long flags);

/*
 * The sleeping lock that serialises the device handlers' driver sequences
 * and the records they share with the drivers. Taken killable, so that a
 * writer stuck behind a hung driver call can still be killed: 0 with the
 * lock held, non-zero without it when a fatal signal ended the wait.
 */
__attribute__((warn_unused_result)) int stb_device_lock(void);
void stb_device_unlock(void);

/*
 * Readers that wait for a change. The home's poll puts the file on the
 * module's one wait queue, then asks call_proc_poll whether the text changed
 * since the open file last showed it: its mask is the default readiness
 * (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM), plus POLLERR | POLLPRI when
 * it did. The open file keeps the count it showed in its seq_file.
 */
struct seq_file *stb_file_seq(const struct file *file);
int stb_seq_poll_event(const struct seq_file *m);
void stb_seq_set_poll_event(struct seq_file *m, int event);
/*
 * Wakes every waiter for a change; may be called with interrupts off. Called
 * after the change count is stored: a full barrier, then a queue without
 * waiters is left alone (a poll has its own barrier between adding itself to
 * the queue and reading the count).
 */
void stb_poll_wake(void);
/*
 * Unload, before the files are removed: from now on every poll of a file
 * reports a change, and every waiter is woken and has left the queue when
 * this returns. May sleep.
 */
void stb_poll_shutdown(void);
/*
 * Unload, after the files are removed: detaches what epoll still holds
 * (POLLFREE), waits until the queue is empty and an RCU grace period has
 * passed. May sleep.
 */
void stb_poll_release(void);

/*
 * Trace events (docs/interface.md). stb_events_wanted is non-zero while any
 * of them is wanted (in the kernel: enabled in tracefs); the core reads it,
 * without a lock, before it builds an event's fields, and raises nothing
 * while it is 0. Each stb_event_* call raises one event, in any context,
 * the text lock held or not; texts are plain C strings but for the written
 * bytes and a shown text (n bytes, any byte), which the home stores through
 * stb_escape() below. stb_clock_ns() is a monotonic clock in ns, for how
 * long a vendor call took.
 */
extern int stb_events_wanted;
/*
 * Each event's text after its name, as every home prints it (the kernel's
 * TP_printk): a quoted field is escaped (stb_escape), so it ends at its
 * first unescaped quote; a write's and a show's path are the tree's own.
 */
#define STB_EVENT_WRITE_FORMAT "path=/proc/%s count=%lu result=%ld bytes=\"%s\""
#define STB_EVENT_SHOW_FORMAT "path=/proc/%s text=\"%s\""
#define STB_EVENT_SET_VALUE_FORMAT "path=\"%s\" result=%d text=\"%s\""
#define STB_EVENT_VENDOR_CALL_FORMAT \
	"symbol=%s args=\"%s\" out=\"%s\" status=%ld ns=%llu"
#define STB_EVENT_VENDOR_REFUSED_FORMAT "symbol=%s why=%s"
void stb_event_write(const char *path, unsigned long count, const char *bytes,
		     unsigned long n, long result);
void stb_event_show(const char *path, const char *text, unsigned long n);
void stb_event_set_value(const char *path, const char *text, int result);
void stb_event_vendor_call(const char *symbol, const char *args,
			   const char *out, long status, unsigned long long ns);
void stb_event_vendor_refused(const char *symbol, const char *why);
unsigned long long stb_clock_ns(void);

/*
 * Defined by the core, for the homes' events: the n bytes at `bytes` as
 * printable ASCII (a backslash, a quote, a control or a non-ASCII byte as
 * its escape), its length without the terminator, and the text written at
 * `to` (that length and a NUL).
 */
unsigned long stb_escaped_length(const char *bytes, unsigned long n);
void stb_escape(char *to, const char *bytes, unsigned long n);

/* Defined by the core, called by the home's file operations. */
int call_proc_poll(struct file *file);
int call_proc_open(struct inode *inode, struct file *file);
long call_proc_write(struct file *file, const char *ubuf, unsigned long count,
		     long long *pos);

/* The module's entry points and its setter by path (core). */
int stbtree_init(void);
void stbtree_exit(void);
int stbtree_set_value(const char *path, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* STB_PLATFORM_H */
