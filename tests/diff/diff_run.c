// SPDX-License-Identifier: GPL-2.0
/*
 * The sequences of the differential test and their printing. One line per
 * operation, "SEQ.STEP OP ARGS = RESULT": a count or offset, "ok", or
 * "-1 ENAME"; a read adds the bytes it got. The module's log lines and the
 * driver calls an operation caused follow it, indented. Nothing that may
 * differ between two correct kernels is printed: no descriptor numbers
 * (slots stand for them), no log time stamps, sequence numbers or levels
 * (the VM takes only the kernel's records at the default level), no
 * listing of /proc itself (the kernel's own entries); written bytes show as
 * their length, a hash and a start.
 */
/* SEEK_DATA and SEEK_HOLE; 64-bit offsets on 32-bit ARM too. */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64

#include "tests/diff/diff_run.h"
#include "tests/vm/seeded_random.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define SLOTS 4
#define MAX_PATHS 128
#define PATH_MAX_LEN 96
#define DATA_MAX 600
#define SHOWN_MAX 24

static const struct diff_target *t;
static int sequence, operation;
static int drivers_away;

static char paths[MAX_PATHS][PATH_MAX_LEN];
static int dir_path[MAX_PATHS];
static int path_count;

static struct {
	int fd;
	int path;
} slot[SLOTS];

static const char *const symbols[] = {
	"AO_SND_SetHdmiMode",	"DISP_GetDispOutput",
	"DISP_SetDispOutput",	"HI_DRV_HDMI_GetSinkCapability",
	"DISP_SetAspectRatio",	"GetHdmiDevice",
	"DRV_HDMI_Start",	"DRV_HDMI_Stop",
	"DISP_GetFormat",	"DISP_SetFormat",
	"HI_DRV_WIN_GetAttr",	"HI_DRV_WIN_SetAttr",
};

/* The files with handlers of their own get half of the opens. */
static const char *const device_files[] = {
	"/proc/stb/video/videomode",	 "/proc/stb/video/aspect",
	"/proc/stb/video/hdmi_hdrtype",	 "/proc/stb/audio/aac",
	"/proc/stb/audio/ac3",		 "/proc/stb/audio/digital_raw",
	"/proc/stb/hdmi/output",	 "/proc/stb/vmpeg/0/dst_left",
	"/proc/stb/vmpeg/0/dst_top",	 "/proc/stb/vmpeg/0/dst_width",
	"/proc/stb/vmpeg/0/dst_height", "/proc/stb/vmpeg/0/dst_apply",
};

/* Texts the handlers know, and their near misses. */
static const char *const words[] = {
	"pal", "ntsc", "480p", "576p", "720p50", "720p", "1080i", "1080p50",
	"1080p", "2160p30", "2160p", "720p60", "4:3", "16:9", "221:1", "any",
	"auto", "dolby", "hdr10", "none", "downmix", "passthrough", "on",
	"off", "onx", "of", "0", "1", "2", "720", "576", "360", "288", "-1",
	"4294967297", "-2147483648", "99999999999999999999", "+5", " 7",
	"007", "1x", "%s%n", "",
};

static const size_t read_sizes[] = { 0, 1, 2, 3, 5, 7, 13, 64, 100,
				     511, 512, 513, 4096 };

static const long long offsets[] = { 0, 1, 3, 7, 100, 511, 512, 4096, -1,
				     -4096, INT_MAX, LLONG_MAX - 2,
				     LLONG_MIN };

/*
 * Access modes, the odd 3 (neither read nor write) and the open flags
 * that look at the file.
 */
static const struct {
	int flags;
	const char *name;
} open_modes[] = {
	{ O_RDONLY, "r" },
	{ O_WRONLY, "w" },
	{ O_RDWR, "rw" },
	{ O_WRONLY, "w" },
	{ O_RDWR, "rw" },
	{ O_RDWR, "rw" },
	{ O_ACCMODE, "3" },
	{ O_RDONLY | O_DIRECTORY, "r,directory" },
	{ O_WRONLY | O_TRUNC, "w,trunc" },
	{ O_RDWR | O_APPEND, "rw,append" },
	{ O_WRONLY | O_CREAT | O_EXCL, "w,creat,excl" },
	{ O_RDONLY | O_CREAT, "r,creat" },
	{ O_RDWR | O_NONBLOCK, "rw,nonblock" },
};

#define PICK(array) (array[below(ARRAY_SIZE(array))])

static const struct {
	int err;
	const char *name;
} error_names[] = {
	{ EPERM, "EPERM" },   { ENOENT, "ENOENT" },	  { EIO, "EIO" },
	{ EBADF, "EBADF" },   { EFAULT, "EFAULT" },	  { ENOTDIR, "ENOTDIR" },
	{ EISDIR, "EISDIR" }, { EINVAL, "EINVAL" },	  { ESPIPE, "ESPIPE" },
	{ ENXIO, "ENXIO" },   { EACCES, "EACCES" },	  { EOVERFLOW, "EOVERFLOW" },
	{ EEXIST, "EEXIST" },
};

static const char *error_name(int err)
{
	static char other[16];
	size_t i;

	for (i = 0; i < ARRAY_SIZE(error_names); i++)
		if (error_names[i].err == err)
			return error_names[i].name;
	snprintf(other, sizeof(other), "E%d", err);
	return other;
}

/* Bytes as /dev/kmsg shows text: control bytes, DEL and up, \ as \xNN. */
static void print_escaped(const char *bytes, size_t len)
{
	size_t i;

	putchar('\'');
	for (i = 0; i < len; i++) {
		unsigned char c = bytes[i];

		if (c < ' ' || c >= 127 || c == '\\')
			printf("\\x%02x", c);
		else
			putchar(c);
	}
	putchar('\'');
}

static void print_result(long long result, int err)
{
	if (result < 0)
		printf(" = -1 %s", error_name(err));
	else
		printf(" = %lld", result);
}

static void print_indented_log(const char *line)
{
	printf("  log %s\n", line);
}

static void print_indented_call(const char *line)
{
	printf("  call %s\n", line);
}

/* Each operation's line starts with its number in the run. */
static void begin(void)
{
	printf("%d.%d ", sequence, operation++);
}

/* What an operation caused, after its own line. */
static void end_operation(void)
{
	putchar('\n');
	t->take_log(print_indented_log);
	t->take_calls(print_indented_call);
}

/* ---- the tree, as listings show it */

static int walk(const char *dir)
{
	static char names[4096];
	char local[4096];
	const char *name;
	int n, i;

	n = t->list(dir, names, sizeof(names));
	if (n < 0)
		return 0;
	memcpy(local, names, sizeof(local));
	for (i = 0, name = local; i < n; i++, name += strlen(name) + 1) {
		int at = path_count;

		if (path_count == MAX_PATHS)
			return 1;
		if (snprintf(paths[at], PATH_MAX_LEN, "%s/%s", dir, name) >=
		    PATH_MAX_LEN)
			continue;
		path_count++;
		printf("tree %s\n", paths[at]);
		dir_path[at] = walk(paths[at]);
	}
	return 1;
}

static void find_tree(void)
{
	path_count = 0;
	snprintf(paths[path_count++], PATH_MAX_LEN, "/proc/progress");
	printf("tree /proc/progress\n");
	walk("/proc/stb");
}

/* ---- operands */

static int pick_path(int want_dir)
{
	int i, tries;

	for (tries = 0; tries < 1000; tries++) {
		i = below(path_count);
		if (dir_path[i] == want_dir)
			return i;
	}
	return 0;
}

/* a, b and c one after the other; the empty text if they do not fit. */
static void join(char *out, size_t size, const char *a, const char *b,
		 const char *c)
{
	if (snprintf(out, size, "%s%s%s", a, b, c) >= (int)size)
		out[0] = '\0';
}

/* A path to open: mostly a file, sometimes a directory or a detour. */
static void pick_open_path(char *out, size_t size)
{
	unsigned int kind = below(100);
	const char *file = paths[pick_path(0)];
	int s = below(SLOTS);

	if (kind < 40)
		join(out, size, PICK(device_files), "", "");
	else if (kind < 70)
		join(out, size, file, "", "");
	else if (kind < 78)
		join(out, size, paths[pick_path(1)], "", "");
	else if (kind < 84)
		join(out, size, slot[s].path >= 0 ? paths[slot[s].path] : file,
		     "", "");
	else if (kind < 88 && strncmp(file, "/proc/stb/", 10) == 0)
		join(out, size, "/proc/stb/../stb/./", file + 10, "");
	else if (kind < 91)
		join(out, size, "/proc//", file + 6, "/");
	else if (kind < 94)
		join(out, size, file, "/..", "");
	else if (kind < 97)
		join(out, size, "/proc/stb/info/../video/../../progress", "", "");
	else
		join(out, size, file, "x", "");
}

static size_t random_text(char *out, size_t max, int printable)
{
	size_t i, len = below(max + 1);

	for (i = 0; i < len; i++)
		out[i] = printable ? (char)(' ' + below(95)) : (char)below(256);
	return len;
}

/*
 * Written bytes: a known word with a tail, random text or bytes, or a
 * length at the store's edge. A device file gets mostly words.
 */
static size_t make_data(char *out, int device)
{
	unsigned int kind = below(100);
	size_t len;

	if (kind < (device ? 80 : 30)) {
		const char *word = PICK(words);

		len = strlen(word);
		memcpy(out, word, len);
		if (below(3) == 0)
			out[len++] = '\n';
		if (below(8) == 0) {
			out[len++] = '\0';
			len += random_text(out + len, 8, 1);
		}
	} else if (kind < (device ? 88 : 60)) {
		len = random_text(out, DATA_MAX, 1);
	} else if (kind < (device ? 96 : 88)) {
		len = random_text(out, DATA_MAX, 0);
	} else {
		len = 509 + below(6);
		memset(out, 'a' + below(26), len);
	}
	return len;
}

static unsigned int hash(const char *bytes, size_t len)
{
	unsigned int h = 2166136261u;
	size_t i;

	for (i = 0; i < len; i++)
		h = (h ^ (unsigned char)bytes[i]) * 16777619u;
	return h;
}

static void print_data(const char *data, size_t len)
{
	printf(" %zu #%08x ", len, hash(data, len));
	print_escaped(data, len < SHOWN_MAX ? len : SHOWN_MAX);
}

/* ---- the operations */

/*
 * Mostly an open slot, when there is one; an empty one stands for a bad
 * descriptor (-1).
 */
static int pick_slot(void)
{
	int s, tries;

	if (below(8) == 0)
		return below(SLOTS);
	for (tries = 0; tries < 16; tries++) {
		s = below(SLOTS);
		if (slot[s].fd >= 0)
			return s;
	}
	return below(SLOTS);
}

static void do_close(int s)
{
	int err, result;

	result = t->close(slot[s].fd);
	err = errno;
	begin();
	printf("close s%d", s);
	if (result == 0)
		printf(" = ok");
	else
		print_result(-1, err);
	if (slot[s].fd >= 0) {
		slot[s].fd = -1;
		slot[s].path = -1;
	}
	end_operation();
}

static int index_of(const char *path)
{
	int i;

	for (i = 0; i < path_count; i++)
		if (strcmp(paths[i], path) == 0)
			return i;
	return -1;
}

static void do_open(void)
{
	char path[2 * PATH_MAX_LEN];
	int s = below(SLOTS), m = below(below(2) ? 6 : ARRAY_SIZE(open_modes));
	int fd, err;

	if (slot[s].fd >= 0) {
		do_close(s);
		return;
	}
	pick_open_path(path, sizeof(path));
	fd = t->open(path, open_modes[m].flags);
	err = errno;
	begin();
	printf("open s%d %s %s", s, path, open_modes[m].name);
	if (fd >= 0) {
		printf(" = ok");
		slot[s].fd = fd;
		slot[s].path = index_of(path);
	} else {
		print_result(-1, err);
	}
	end_operation();
}

static void do_read(int positioned)
{
	static char buf[8192];
	int s = pick_slot();
	size_t size = PICK(read_sizes);
	long long offset = PICK(offsets);
	ssize_t n;
	int err;

	if (positioned) {
		n = t->pread(slot[s].fd, buf, size, offset);
		err = errno;
		begin();
		printf("pread s%d %zu at %lld", s, size, offset);
	} else {
		n = t->read(slot[s].fd, buf, size);
		err = errno;
		begin();
		printf("read s%d %zu", s, size);
	}
	print_result(n, err);
	if (n > 0) {
		putchar(' ');
		print_escaped(buf, n);
	}
	end_operation();
}

/*
 * Every slot at once, without waiting: the default readiness, plus POLLERR
 * and POLLPRI where the text changed since the slot's open file showed it.
 */
static void do_poll(void)
{
	const short events = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM |
			     POLLPRI;
	int s, mask, err;

	begin();
	printf("poll");
	for (s = 0; s < SLOTS; s++) {
		if (slot[s].fd < 0)
			continue;
		mask = t->poll(slot[s].fd, events);
		err = errno;
		printf(" s%d", s);
		if (mask < 0)
			print_result(-1, err);
		else
			printf(" = %#x", (unsigned int)mask);
	}
	end_operation();
}

static int is_device_file(int path)
{
	size_t i;

	for (i = 0; path >= 0 && i < ARRAY_SIZE(device_files); i++)
		if (strcmp(paths[path], device_files[i]) == 0)
			return 1;
	return 0;
}

static void do_write(int positioned)
{
	static char data[DATA_MAX + 32];
	int s = pick_slot();
	size_t len = make_data(data, is_device_file(slot[s].path));
	long long offset = PICK(offsets);
	ssize_t n;
	int err;

	if (positioned) {
		n = t->pwrite(slot[s].fd, data, len, offset);
		err = errno;
		begin();
		printf("pwrite s%d at %lld", s, offset);
	} else {
		n = t->write(slot[s].fd, data, len);
		err = errno;
		begin();
		printf("write s%d", s);
	}
	print_data(data, len);
	print_result(n, err);
	end_operation();
}

static void do_lseek(void)
{
	static const int whences[] = { SEEK_SET, SEEK_CUR, SEEK_END,
				       SEEK_DATA, SEEK_HOLE, 5, -1 };
	int s = pick_slot(), whence = PICK(whences), err;
	long long offset = below(2) ? PICK(offsets) : (long long)below(16) - 4;
	off_t result;

	result = t->lseek(slot[s].fd, offset, whence);
	err = errno;
	begin();
	printf("lseek s%d %lld %d", s, offset, whence);
	print_result(result, err);
	end_operation();
}

static void do_set_value(void)
{
	static const char *const bogus[] = { "stb/video/polic", "stb",
					     "/stb/video/policy", "", "stb/" };
	char text[512];
	const char *path;
	size_t len = random_text(text, below(4) ? 40 : 510, 1);
	int result, err;

	text[len] = '\0';
	path = below(6) ? paths[below(path_count)] + 6 : PICK(bogus);
	result = t->set_value(path, text);
	err = errno;
	begin();
	printf("set_value '%s'", path);
	print_data(text, len);
	print_result(result, err);
	end_operation();
}

static void do_fail(void)
{
	char list[512] = "";
	size_t i;

	for (i = 0; i < ARRAY_SIZE(symbols); i++) {
		if (below(8) == 0) {
			strcat(list, symbols[i]);
			strcat(list, " ");
		}
	}
	t->set_failures(list);
	begin();
	printf("fail '%s'", list);
	end_operation();
}

static void do_sink(void)
{
	unsigned int dolby = below(2), hdr10 = below(2);

	t->set_sink(dolby, hdr10);
	begin();
	printf("sink %u %u", dolby, hdr10);
	end_operation();
}

static void do_drivers(int present)
{
	int result = t->set_drivers(present), err = errno;

	drivers_away = !present;
	begin();
	printf("drivers %s", present ? "back" : "away");
	if (result == 0)
		printf(" = ok");
	else
		print_result(-1, err);
	end_operation();
}

static void do_list(void)
{
	static char names[4096];
	int i = pick_path(1), n, k, err;
	const char *name = names;

	n = t->list(paths[i], names, sizeof(names));
	err = errno;
	begin();
	printf("list %s", paths[i]);
	print_result(n, err);
	for (k = 0; k < n; k++, name += strlen(name) + 1)
		printf(" %s", name);
	end_operation();
}

static int open_slots(void)
{
	int s, n = 0;

	for (s = 0; s < SLOTS; s++)
		n += slot[s].fd >= 0;
	return n;
}

static void step(void)
{
	unsigned int kind = below(100);

	if (below(8) == 0 && open_slots() != 0) {
		do_poll();
		return;
	}
	if (kind < 18 || (open_slots() == 0 && kind < 80))
		do_open();
	else if (kind < 34)
		do_read(0);
	else if (kind < 56)
		do_write(0);
	else if (kind < 63)
		do_read(1);
	else if (kind < 68)
		do_write(1);
	else if (kind < 78)
		do_lseek();
	else if (kind < 83)
		do_close(pick_slot());
	else if (kind < 98 && drivers_away)
		do_read(0); /* set_value, failures and sink go through the drivers */
	else if (kind < 90)
		do_set_value();
	else if (kind < 94)
		do_fail();
	else if (kind < 96)
		do_sink();
	else if (kind < 97 || drivers_away)
		do_drivers(drivers_away);
	else
		do_list();
}

static void end_sequence(void)
{
	char state[256];
	int s;

	for (s = 0; s < SLOTS; s++)
		if (slot[s].fd >= 0)
			do_close(s);
	if (drivers_away)
		do_drivers(1);
	t->set_failures("");
	t->driver_state(state, sizeof(state));
	printf("state %s\n", state);
}

static void print_texts(void)
{
	static char text[8192];
	int i, fd;

	for (i = 0; i < path_count; i++) {
		ssize_t n, len = 0;

		if (dir_path[i])
			continue;
		fd = t->open(paths[i], O_RDONLY);
		if (fd < 0) {
			printf("text %s = -1 %s\n", paths[i], error_name(errno));
			continue;
		}
		while ((n = t->read(fd, text + len, sizeof(text) - len)) > 0)
			len += n;
		t->close(fd);
		printf("text %s ", paths[i]);
		print_escaped(text, len);
		putchar('\n');
	}
}

void diff_run(const struct diff_target *target, unsigned long long seed,
	      int count)
{
	int k, steps, s;

	t = target;
	for (s = 0; s < SLOTS; s++) {
		slot[s].fd = -1;
		slot[s].path = -1;
	}
	find_tree();
	for (sequence = 0; sequence < count; sequence++) {
		rng = seed + sequence;
		operation = 0;
		steps = 20 + below(60);
		printf("sequence %d: seed %llu, %d steps\n", sequence,
		       seed + sequence, steps);
		for (k = 0; k < steps; k++)
			step();
		end_sequence();
	}
	print_texts();
}
