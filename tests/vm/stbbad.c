// SPDX-License-Identifier: GPL-2.0
/*
 * stbbad [SEED [ROUNDS]]: bad input to every file of the tree, in the VM.
 *
 * - ROUNDS (default 40) writes per file of 0 to 4,096 random bytes: any
 *   bytes, NUL bytes, no line feed, huge and negative numbers, signs and
 *   blanks. Each file's kind and initial text come from the shared fixture
 *   (tests/oracle/tree_fixture.h), what a device write must do from the
 *   device rules (tests/oracle/device_rules.h): a read-only file refuses
 *   every write with EPERM and keeps its initial text; a generic write takes
 *   exactly the count that fits (at most 512 bytes) and stores the written
 *   text (up to its first NUL, at most 511 characters); a device write is
 *   taken or refused as its rules say for that text and the drivers' state,
 *   and leaves the text they say. A refused write keeps the text.
 * - Valid texts to every device file with each driver function failing in
 *   turn (/proc/stbsim/fail), the displays' formats and the sink varied:
 *   taken or refused, and the text, as the rules say.
 * - Buffers that are NULL, unmapped, PROT_NONE or mapped only in part:
 *   -1 with EPERM (EFAULT for a kernel address, refused before the module)
 *   and the text kept, or the count that could be taken.
 * - Reads one byte at a time give the whole read; a read into a bad buffer
 *   fails with EFAULT.
 * - Files held open across rmmod: read, write and seek fail, poll and close
 *   return, also after the module is loaded again.
 * - Nothing reaches the kernel log at warning level or above but the
 *   module's own lines.
 *
 * With STBTREE_MOUNT set (the FUSE home, tests/fuse/, under the preload
 * library), the log is the mount's kmsg, and the check that only a kernel
 * can pass is skipped with a note: the files held across rmmod (there is
 * no module to unload).
 *
 * Prints KTAP, as lib.sh does for the other VM scripts: "KTAP version 1",
 * per check "ok N NAME" or the first few problems as "# " lines and then
 * "not ok N NAME", at the end the plan "1..N", "# Totals: ..." and
 * "N passed, N failed". A failure is replayed with its SEED.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/fuse/home_log.h"
#include "tests/oracle/device_rules.h"
#include "tests/oracle/tree_fixture.h"
#include "tests/vm/seeded_random.h"

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define MAX_FILES 128
#define WRITE_MAX 512
#define TEXT_MAX 511
#define DATA_MAX 4096
#define PAGE 4096
#define DETAILS_MAX 5

static char files[MAX_FILES][96];
static int file_count;
static int passed, failed, problems;
static int kmsg = -1;
/* NULL, out of sight of the compiler's checks of read(2) and write(2). */
char *null_buffer;

static void drain_log(void);

/* ---- reporting: a check's first problems precede its "not ok" line */

static char details[DETAILS_MAX][200];

static void problem(const char *fmt, ...)
{
	va_list args;

	if (problems < DETAILS_MAX) {
		va_start(args, fmt);
		vsnprintf(details[problems], sizeof(details[0]), fmt, args);
		va_end(args);
	}
	problems++;
}

/* One "# " line per line of text. */
static void diagnostic(const char *text)
{
	printf("# ");
	for (; *text; text++) {
		if (*text == '\n')
			printf("\n# ");
		else
			putchar(*text);
	}
	putchar('\n');
}

static void verdict(const char *name)
{
	int i;

	if (problems == 0) {
		passed++;
		printf("ok %d %s\n", passed + failed, name);
	} else {
		failed++;
		printf("# problems: %d\n", problems);
		for (i = 0; i < problems && i < DETAILS_MAX; i++)
			diagnostic(details[i]);
		printf("not ok %d %s\n", passed + failed, name);
	}
	problems = 0;
	fflush(stdout);
}

/* ---- randomness */

static const char *const numbers[] = {
	"-9223372036854775808", "9223372036854775807", "-9223372036854775809",
	"18446744073709551616", "4294967296", "-4294967296", "2147483648",
	"-2147483649", "-0", "+0", "+1", "-", "+", "--1", " 1", "\t2", "1 ",
	"0x10", "1e9", "00000000000000000001", "-1", "720", "576",
};

static const char *const words[] = {
	"1080p50", "720p", "pal", "16:9", "4:3", "221:1", "auto", "dolby",
	"hdr10", "downmix", "passthrough", "on", "off", "1", "0", "%s%s%n",
};

static size_t fill_random(char *out, size_t len, int printable)
{
	size_t i;

	for (i = 0; i < len; i++)
		out[i] = printable ? (char)(' ' + below(95)) : (char)below(256);
	return len;
}

/* A word or number list with blanks, signs and NULs between. */
static size_t fill_tokens(char *out, size_t max)
{
	static const char seps[] = { ' ', ' ', '\t', '\0', '-', '+', '\n' };
	size_t len = 0;
	int n = 1 + below(6);

	while (n-- > 0) {
		const char *token = below(2) ? numbers[below(ARRAY_SIZE(numbers))]
					     : words[below(ARRAY_SIZE(words))];
		size_t k = strlen(token);

		if (len + k + 1 > max)
			break;
		memcpy(out + len, token, k);
		len += k;
		if (n)
			out[len++] = seps[below(sizeof(seps))];
	}
	return len;
}

static size_t make_data(char *out)
{
	static const size_t edges[] = { 0, 1, 510, 511, 512, 513, 4095, 4096 };
	static const char fillers[] = { '\0', ' ', '\n' };
	size_t len;

	switch (below(6)) {
	case 0:
		return fill_random(out, below(DATA_MAX + 1), 0);
	case 1:
		return fill_random(out, below(DATA_MAX + 1), 1);
	case 2:
		return fill_tokens(out, DATA_MAX);
	case 3:
		len = fill_tokens(out, 64);
		out[len++] = '\0';
		return len + fill_random(out + len, below(600), 0);
	case 4:
		len = edges[below(ARRAY_SIZE(edges))];
		memset(out, 'a' + below(26), len);
		if (len && below(2))
			out[below(len)] = '\0';
		return len;
	default:
		len = below(DATA_MAX + 1);
		memset(out, fillers[below(ARRAY_SIZE(fillers))], len);
		return len;
	}
}

/* ---- the tree and its texts */

static void walk(const char *dir)
{
	DIR *d = opendir(dir);
	struct dirent *e;

	if (!d)
		return;
	while ((e = readdir(d)) && file_count < MAX_FILES) {
		char path[96];

		if (e->d_name[0] == '.')
			continue;
		if (snprintf(path, sizeof(path), "%s/%s", dir, e->d_name) >=
		    (int)sizeof(path))
			continue;
		if (e->d_type == DT_DIR)
			walk(path);
		else
			strcpy(files[file_count++], path);
	}
	closedir(d);
}

/* The whole text through one open, or -1. */
static ssize_t read_text(const char *path, char *buf, size_t size,
			 size_t chunk)
{
	ssize_t n = 0, len = 0;
	int fd = open(path, O_RDONLY);

	if (fd < 0)
		return -1;
	while ((size_t)len + chunk <= size &&
	       (n = read(fd, buf + len, chunk)) > 0)
		len += n;
	if (n < 0)
		len = -1;
	close(fd);
	return len;
}

static int same(const char *a, size_t a_len, const char *b, size_t b_len)
{
	return a_len == b_len && memcmp(a, b, a_len) == 0;
}

/* The start of a text on one line: a line feed as \n, other bytes that do
 * not print as \xNN. Two calls may share a message. */
static const char *shown(const char *text)
{
	static char out[2][200];
	static int which;
	char *o = out[which ^= 1];
	size_t n = 0;

	for (; *text && n < 60; text++) {
		unsigned char c = (unsigned char)*text;

		if (c == '\n')
			n += sprintf(o + n, "\\n");
		else if (c < ' ' || c > '~')
			n += sprintf(o + n, "\\x%02x", c);
		else
			o[n++] = (char)c;
	}
	o[n] = '\0';
	return o;
}

/* ---- what a write must do */

/* The device rules' state: the window numbers written so far; the rest is
 * read from the stand-in drivers before each device write. */
static struct rule_state oracle;

static unsigned int stbsim_value(const char *name, int index)
{
	char path[64], text[64];
	unsigned int value[2] = { 0, 0 };
	ssize_t n;

	snprintf(path, sizeof(path), "/proc/stbsim/%s", name);
	n = read_text(path, text, sizeof(text) - 1, sizeof(text) - 1);
	text[n > 0 ? n : 0] = '\0';
	if (sscanf(text, "%u %u", &value[0], &value[1]) < 1)
		problem("%s: cannot read it", path);
	return value[index];
}

static void read_driver_state(void)
{
	oracle.format[0] = stbsim_value("format0", 0);
	oracle.format[1] = stbsim_value("format1", 0);
	oracle.output = stbsim_value("output", 0);
	oracle.sink[0] = stbsim_value("sink", 0);
	oracle.sink[1] = stbsim_value("sink", 1);
}

/* The file's kind and initial text, from the fixture. */
static const struct fixture_row *row_of(const char *path)
{
	const struct fixture_row *row = fixture_find(path + strlen("/proc/"));

	if (!row || row->kind == FIXTURE_DIR)
		problem("%s: a file the fixture does not have", path);
	return row && row->kind != FIXTURE_DIR ? row : NULL;
}

/* The text a refused write leaves: the old one; a read-only file's is its
 * initial text, always. */
static void kept_text(const struct fixture_row *row, const char *before,
		      char *want)
{
	strcpy(want, row && row->kind == FIXTURE_READ_ONLY ? row->text : before);
}

/*
 * Whether a write of the `taken` bytes at `data` (`readable` of them can be
 * read) to `path`, whose text is `before`, must be taken, and the text it
 * must then leave in `want`. With `refusal`, it must be refused.
 */
static int expected(const char *path, const char *data, size_t taken,
		    size_t readable, int refusal, const char *before,
		    char *want)
{
	static char text[WRITE_MAX + 1];
	const struct fixture_row *row = row_of(path);
	struct rule_result r;

	kept_text(row, before, want);
	if (!row || refusal || taken > readable || taken == 0 ||
	    row->kind == FIXTURE_READ_ONLY)
		return 0;
	memcpy(text, data, taken);
	text[taken] = '\0';
	if (row->kind == FIXTURE_GENERIC) {
		snprintf(want, TEXT_MAX + 1, "%s", text);
		return 1;
	}
	read_driver_state();
	rule_device_write(&oracle, row->path, text, before, &r);
	strcpy(want, r.text);
	return r.taken;
}

/*
 * One write of `len` bytes at `buf`, of which the first `readable` can be
 * read, to `path`. With `refusal` 0 it must do what the file's rules say:
 * take exactly the count that fits, or fail with EPERM; otherwise it must
 * fail with errno `refusal`. A refused write keeps the text; a taken one
 * leaves the text the rules say.
 */
static void check_write(const char *path, const char *buf, size_t len,
			size_t readable, int refusal, const char *what)
{
	static char before[8192], after[8192], want[8192];
	ssize_t before_len, after_len, result;
	size_t taken = len < WRITE_MAX ? len : WRITE_MAX;
	int fd, err, take;

	before_len = read_text(path, before, sizeof(before) - 1, 4096);
	fd = open(path, O_WRONLY);
	if (fd < 0 || before_len < 0) {
		problem("%s: cannot open or read it (%s)", path,
			strerror(errno));
		if (fd >= 0)
			close(fd);
		return;
	}
	before[before_len] = '\0';
	take = expected(path, buf, taken, readable, refusal, before, want);
	result = write(fd, buf, len);
	err = errno;
	close(fd);
	drain_log();
	after_len = read_text(path, after, sizeof(after) - 1, 4096);
	after[after_len > 0 ? after_len : 0] = '\0';

	if (result < 0 && err != (refusal ? refusal : EPERM))
		problem("%s: %s, %zu bytes: -1 with errno %d (%s)", path, what,
			len, err, strerror(err));
	else if (result >= 0 && (!take || (size_t)result != taken))
		problem("%s: %s, %zu bytes: returned %zd, must be %s", path,
			what, len, result, take ? "the count" : "refused");
	else if (result < 0 && take)
		problem("%s: %s, %zu bytes: refused, must be taken", path,
			what, len);
	if (!same(after, after_len, want, strlen(want)))
		problem("%s: %s, %zu bytes: holds '%s', must hold '%s'", path,
			what, len, shown(after), shown(want));
}

/* ---- the checks */

static void random_writes(int rounds)
{
	static char data[DATA_MAX + 1];
	char name[120];
	int i, r;

	for (i = 0; i < file_count; i++) {
		for (r = 0; r < rounds; r++) {
			size_t len = make_data(data);

			check_write(files[i], data, len, len, 0, "random bytes");
		}
	}
	snprintf(name, sizeof(name),
		 "%d random writes to each of the %d files: EPERM or the count, the text whole",
		 rounds, file_count);
	verdict(name);
}

/* Sets a value of the stand-in drivers (format0, sink, fail, ...). */
static void set_stbsim(const char *name, const char *value)
{
	char path[64];
	int fd;

	snprintf(path, sizeof(path), "/proc/stbsim/%s", name);
	fd = open(path, O_WRONLY);
	if (fd < 0 || write(fd, value, strlen(value)) != (ssize_t)strlen(value))
		problem("%s: cannot write '%s': %s", path, value,
			strerror(errno));
	if (fd >= 0)
		close(fd);
}

/*
 * Texts each device file takes when nothing fails, written with every
 * driver function failing in turn (and none), over displays whose formats
 * already match or not and sinks with and without HDR: the rules say which
 * failures refuse the write (the SD display's do not) and what it leaves.
 */
static void device_failures(void)
{
	static const char *const cases[][2] = {
		{ "stb/vmpeg/0/dst_width", "720" },
		{ "stb/vmpeg/0/dst_height", "576" },
		{ "stb/vmpeg/0/dst_left", "360" },
		{ "stb/video/videomode", "1080p50" },
		{ "stb/video/videomode", "720p" },
		{ "stb/video/aspect", "4:3" },
		{ "stb/video/aspect", "any" },
		{ "stb/video/hdmi_hdrtype", "auto" },
		{ "stb/video/hdmi_hdrtype", "dolby" },
		{ "stb/video/hdmi_hdrtype", "none" },
		{ "stb/audio/ac3", "passthrough" },
		{ "stb/audio/aac", "downmix" },
		{ "stb/hdmi/output", "off" },
		{ "stb/hdmi/output", "on" },
		{ "stb/vmpeg/0/dst_apply", "1" },
		{ "stb/vmpeg/0/dst_apply", "0" },
	};
	static const char *const formats[] = { "0\n", "7\n", "24\n", "1\n", "11\n" };
	static const char *const sinks[] = { "0 0\n", "1 0\n", "0 1\n" };
	char path[96], what[80];
	int fn, k, step = 0;

	for (fn = -1; fn < RULE_FUNCTIONS; fn++) {
		oracle.failing = fn < 0 ? 0 : RULE_BIT(fn);
		set_stbsim("fail", fn < 0 ? "" : rule_symbols[fn][0]);
		for (k = 0; k < (int)ARRAY_SIZE(cases); k++, step++) {
			set_stbsim("format0", formats[step % 5]);
			set_stbsim("format1", formats[step / 5 % 5]);
			set_stbsim("sink", sinks[step % 3]);
			snprintf(path, sizeof(path), "/proc/%s", cases[k][0]);
			snprintf(what, sizeof(what), "'%s' with %s failing",
				 cases[k][1], fn < 0 ? "nothing" : rule_symbols[fn][0]);
			check_write(path, cases[k][1], strlen(cases[k][1]),
				    strlen(cases[k][1]), 0, what);
		}
	}
	set_stbsim("fail", "");
	oracle.failing = 0;
	verdict("valid device writes with each driver function failing: taken or refused, and the text, as the rules say");
}

struct partial {
	size_t mapped;
	size_t count;
	int refusal;
};

/* The count a write can take ends before the unreadable page, or not. */
static const struct partial partials[] = {
	{ 1, 1, 0 },	    { 5, 5, 0 },	  { 5, 6, EPERM },
	{ 0, 1, EPERM },    { 511, 512, EPERM }, { 512, 512, 0 },
	{ 512, 4096, 0 },
};

static void bad_buffers(void)
{
	char *pages = mmap(NULL, 3 * PAGE, PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	char *none = pages + PAGE, *unmapped = pages + 2 * PAGE;
	const char *kernel = (const char *)~(unsigned long)(PAGE - 1);
	size_t i, k;

	if (pages == MAP_FAILED || munmap(unmapped, PAGE) ||
	    mprotect(none, PAGE, PROT_NONE)) {
		problem("cannot set up the buffers: %s", strerror(errno));
		verdict("bad buffers");
		return;
	}
	for (i = 0; i < (size_t)file_count; i++) {
		const char *f = files[i];

		check_write(f, null_buffer, 0, 0, EPERM, "NULL");
		check_write(f, null_buffer, 1, 0, EPERM, "NULL");
		check_write(f, null_buffer, 600, 0, EPERM, "NULL");
		check_write(f, unmapped, 10, 0, EPERM, "unmapped");
		check_write(f, none, 10, 0, EPERM, "PROT_NONE");
		check_write(f, kernel, 10, 0, EFAULT, "a kernel address");
		for (k = 0; k < ARRAY_SIZE(partials); k++) {
			const struct partial *p = &partials[k];
			char *buf = none - p->mapped;

			fill_tokens(buf, p->mapped);
			check_write(f, buf, p->count, p->mapped, p->refusal,
				    p->refusal ? "mapped in part, too little"
					       : "mapped as far as it takes");
		}
	}
	verdict("NULL, unmapped, PROT_NONE, kernel and part-mapped buffers: EPERM (EFAULT) or the count");
	munmap(pages, 2 * PAGE);
}

static void one_byte_reads(void)
{
	static char whole[8192], bytes[8192];
	char *none = mmap(NULL, PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS,
			  -1, 0);
	int i;

	for (i = 0; i < file_count; i++) {
		ssize_t len = read_text(files[i], whole, sizeof(whole), 4096);
		ssize_t got = read_text(files[i], bytes, sizeof(bytes), 1);
		int fd = open(files[i], O_RDONLY);
		ssize_t r0 = read(fd, null_buffer, 16), r1 = read(fd, none, 16);

		if (len < 0 || !same(whole, len, bytes, got))
			problem("%s: %zd bytes whole, %zd one at a time",
				files[i], len, got);
		if (len > 0 && (r0 != -1 || r1 != -1 || errno != EFAULT))
			problem("%s: reads into NULL and PROT_NONE gave %zd and %zd",
				files[i], r0, r1);
		close(fd);
	}
	munmap(none, PAGE);
	verdict("every file reads one byte at a time as in one read; bad read buffers get EFAULT");
}

static const char *const held[] = {
	"/proc/stb/video/policy", "/proc/stb/video/videomode",
	"/proc/stb/info/brand", "/proc/progress", "/proc/stb/vmpeg/0/dst_apply",
};
#define HELD (ARRAY_SIZE(held))

static void held_calls_fail(const int *fd, const char *when)
{
	char buf[16];
	size_t i;

	for (i = 0; i < HELD; i++) {
		struct pollfd p = { .fd = fd[i], .events = POLLIN | POLLOUT };

		if (read(fd[i], buf, sizeof(buf)) != -1 ||
		    write(fd[i], "1", 1) != -1 ||
		    pread(fd[i], buf, sizeof(buf), 0) != -1 ||
		    lseek(fd[i], 0, SEEK_SET) != -1)
			problem("%s %s: a read, write or seek succeeded",
				held[i], when);
		if (poll(&p, 1, 0) < 0)
			problem("%s %s: poll failed: %s", held[i], when,
				strerror(errno));
	}
}

static void held_across_rmmod(void)
{
	char buf[64];
	int fd[HELD];
	size_t i;

	for (i = 0; i < HELD; i++) {
		fd[i] = open(held[i], O_RDWR);
		if (fd[i] < 0 || read(fd[i], buf, 2) < 0)
			problem("%s: cannot open and read it", held[i]);
	}
	if (system("rmmod stbtree") != 0)
		problem("rmmod stbtree failed with files open");
	held_calls_fail(fd, "after rmmod");
	if (system("insmod /modules/stbtree.ko") != 0)
		problem("insmod stbtree failed");
	memset(oracle.window, 0, sizeof(oracle.window));
	held_calls_fail(fd, "after a new insmod");
	for (i = 0; i < HELD; i++)
		if (close(fd[i]) != 0)
			problem("%s: close failed", held[i]);
	if (read_text("/proc/stb/video/policy", buf, sizeof(buf), 64) != 7 ||
	    memcmp(buf, "bestfit", 7) != 0)
		problem("the new tree does not read its initial texts");
	verdict("files held open across rmmod fail to read, write and seek, also after insmod; the new tree works");
}

/*
 * Notices of the kernel's own about a slow machine (an emulated CPU falls
 * behind its timers under load): they say nothing of the module.
 */
static int timing_notice(const char *text)
{
	static const char *const notices[] = {
		"hrtimer: interrupt took ",
		"perf: interrupt took too long ",
		"sched: RT throttling activated",
	};
	size_t i;

	for (i = 0; i < ARRAY_SIZE(notices); i++)
		if (!strncmp(text, notices[i], strlen(notices[i])))
			return 1;
	return 0;
}

/* The log as read so far: the module's lines, the other findings. */
static int module_lines, lost_records, log_findings;
static char log_details[DETAILS_MAX][200];

static int module_line(int prio, const char *text)
{
	static const char *const handlers[] = {
		"video_mode_write", "video_aspect_write",
		"video_hdmi_hdrtype_write", "audio_out_mode_write",
		"hdmi_output_write", "vmpeg_0_write",
	};
	const char *colon = strstr(text, ": ");
	size_t i;

	if (prio != 4 || !colon || (strncmp(text, "[ERROR] ", 8) &&
				    strncmp(text, "[DEBUG] ", 8)))
		return 0;
	for (i = 0; i < ARRAY_SIZE(handlers); i++)
		if (colon - text - 8 == (long)strlen(handlers[i]) &&
		    !strncmp(text + 8, handlers[i], colon - text - 8))
			return 1;
	return 0;
}

/*
 * Reads what the kernel logged since the last call. The module's lines are
 * records of the kernel at the default level naming one of the handlers;
 * any other record at warning level or above, but for the timing notices,
 * is a finding. Called after every write, so that the ring buffer never
 * overwrites a record before it is read (a lost one counts as a finding).
 */
static void count_record(int prio, const char *text)
{
	if (module_line(prio, text))
		module_lines++;
	else if ((prio & 7) <= 4 && !timing_notice(text) &&
		 log_findings++ < DETAILS_MAX)
		snprintf(log_details[log_findings - 1], sizeof(log_details[0]),
			 "kernel log: <%d> %s", prio, text);
}

static void drain_log(void)
{
	char record[8192];
	ssize_t n;
	int prio;

	if (home_mount()) {
		if (home_log_take(count_record) < 0)
			lost_records++;
		return;
	}
	while ((n = read(kmsg, record, sizeof(record) - 1)) > 0 ||
	       (n < 0 && errno == EPIPE)) {
		char *text;

		if (n < 0) {
			lost_records++;
			continue;
		}
		record[n] = '\0';
		text = strchr(record, ';');
		if (!text || sscanf(record, "%d,", &prio) != 1)
			continue;
		text++;
		text[strcspn(text, "\n")] = '\0';
		count_record(prio, text);
	}
}

static void log_holds_only_module_lines(const char *after)
{
	char name[120];
	int i;

	drain_log();
	for (i = 0; i < log_findings && i < DETAILS_MAX; i++)
		problem("%s", log_details[i]);
	problems += log_findings > DETAILS_MAX ? log_findings - DETAILS_MAX : 0;
	if (lost_records)
		problem("%d times records were overwritten before they were read",
			lost_records);
	snprintf(name, sizeof(name),
		 "after %s the log holds only the module's lines (%d of them)",
		 after, module_lines);
	verdict(name);
	module_lines = lost_records = log_findings = 0;
}

int main(int argc, char **argv)
{
	unsigned long long seed = argc > 1 ? strtoull(argv[1], NULL, 0) : 1;
	int rounds = argc > 2 ? atoi(argv[2]) : 40;

	printf("KTAP version 1\n# stbbad: seed %llu, %d rounds\n", seed, rounds);
	rng = seed;
	if (home_mount()) {
		drain_log();
		module_lines = lost_records = log_findings = 0;
	} else {
		kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
		if (kmsg < 0 || lseek(kmsg, 0, SEEK_END) < 0) {
			perror("/dev/kmsg");
			return 1;
		}
	}
	strcpy(files[file_count++], "/proc/progress");
	walk("/proc/stb");

	random_writes(rounds);
	log_holds_only_module_lines("the random writes");
	device_failures();
	bad_buffers();
	one_byte_reads();
	log_holds_only_module_lines("the bad buffers and reads");
	if (home_mount()) {
		printf("# stbbad: FUSE home: files held across rmmod skipped (no module to unload)\n");
	} else {
		held_across_rmmod();
		log_holds_only_module_lines("rmmod and insmod");
	}

	/* (the plan at the end: the files are found as the run goes) */
	printf("1..%d\n", passed + failed);
	printf("# Totals: pass:%d fail:%d xfail:0 xpass:0 skip:0 error:0\n",
	       passed, failed);
	printf("%d passed, %d failed\n", passed, failed);
	return failed ? 1 : 0;
}
