// SPDX-License-Identifier: GPL-2.0
/*
 * stbstress PROCESSES COUNT: PROCESSES processes make COUNT operations each
 * on the tree at once: writes of generic and of device files, text set
 * through /proc/stbsim/set_value, and whole reads in reads of odd sizes,
 * while one more process keeps changing the list of failing driver
 * functions in /proc/stbsim/fail. Each file's kind and initial text come
 * from the shared fixture (tests/oracle/tree_fixture.h), what a device
 * write must do from the device rules (tests/oracle/device_rules.h):
 * - every read is one whole text that the file held: its initial text, one
 *   that a taken write leaves (as the rules say) or one set by path;
 * - a read-only file refuses every write with EPERM;
 * - a generic write is taken whole; each worker also writes a generic file
 *   that only it writes and reads it straight back: exactly the text;
 * - a device write whose text the rules refuse is refused; one that no
 *   failure on the toggled lists can refuse is taken; the others may be
 *   either (the fail list at each instant is not known). dst_apply counts
 *   as refusable until the worker has itself set a width and a height.
 * Prints the totals and the first few faults; exits 1 on any fault.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/oracle/device_rules.h"
#include "tests/oracle/tree_fixture.h"

#define MAX_TEXTS 8
#define TEXT_MAX 512
#define WRITE_MAX 512
#define SHOWN_FAULTS 5

struct stress_file {
	const char *path; /* below /proc */
	const char *written[MAX_TEXTS]; /* what writers put, NULL-ended */
	int set_value; /* stbtree_set_value also writes it */
	/* From the fixture and the rules, at start: */
	enum fixture_kind kind;
	const char *initial;
	char kept[MAX_TEXTS][TEXT_MAX]; /* what a taken write leaves */
};

/* Long texts, so that a torn one shows: filled in at start. */
static char long_b[TEXT_MAX], long_c[TEXT_MAX], long_s[TEXT_MAX];
static char long_s_kept[TEXT_MAX + 1];

static struct stress_file files[] = {
	{ .path = "stb/video/policy",
	  .written = { "policy-a", long_b, long_c, "d\n" },
	  .set_value = 1 },
	{ .path = "stb/tsmux/input0",
	  .written = { "input0-a", long_b, long_c, "d\n" },
	  .set_value = 1 },
	{ .path = "progress",
	  .written = { "progress-a", long_b, "d\n" },
	  .set_value = 0 },
	{ .path = "stb/vmpeg/1/dst_left",
	  .written = { "360", long_c },
	  .set_value = 0 },
	{ .path = "stb/video/videomode",
	  .written = { "1080p50", "720p", "2160p24", "bogus" },
	  .set_value = 0 },
	{ .path = "stb/video/aspect",
	  .written = { "4:3", "16:9", "any" },
	  .set_value = 0 },
	{ .path = "stb/video/hdmi_hdrtype",
	  .written = { "auto", "dolby", "none" },
	  .set_value = 0 },
	{ .path = "stb/audio/aac",
	  .written = { "downmix", "passthrough", "x" },
	  .set_value = 0 },
	{ .path = "stb/audio/ac3",
	  .written = { "downmix", "passthrough", "x" },
	  .set_value = 0 },
	{ .path = "stb/audio/digital_raw",
	  .written = { "downmix", "passthrough", "x" },
	  .set_value = 0 },
	{ .path = "stb/hdmi/output",
	  .written = { "on", "off", "x" },
	  .set_value = 0 },
	{ .path = "stb/vmpeg/0/dst_left",
	  .written = { "0", "360" },
	  .set_value = 0 },
	{ .path = "stb/vmpeg/0/dst_top",
	  .written = { "0", "288" },
	  .set_value = 0 },
	{ .path = "stb/vmpeg/0/dst_width",
	  .written = { "720", "-1" },
	  .set_value = 0 },
	{ .path = "stb/vmpeg/0/dst_height",
	  .written = { "576", "1" },
	  .set_value = 0 },
	{ .path = "stb/vmpeg/0/dst_apply",
	  .written = { "1", "0" },
	  .set_value = 0 },
	{ .path = "stb/info/brand",
	  .written = { "x", "kelo\n" },
	  .set_value = 1 },
	{ .path = "stb/info/chipset",
	  .written = { "hi3798mv200\n", long_b },
	  .set_value = 0 },
};

/* Generic files that no one else writes: worker i has the i-th. */
static const char *const private_files[] = {
	"stb/encoder/0/bitrate",    "stb/encoder/0/width",
	"stb/encoder/0/height",	    "stb/encoder/0/framerate",
	"stb/encoder/0/interlaced", "stb/encoder/0/aspectratio",
	"stb/encoder/1/bitrate",    "stb/encoder/1/width",
	"stb/encoder/1/height",	    "stb/encoder/1/framerate",
	"stb/encoder/1/interlaced", "stb/encoder/1/aspectratio",
	"stb/encoder/2/bitrate",    "stb/encoder/2/width",
	"stb/encoder/2/height",	    "stb/encoder/2/framerate",
	"stb/encoder/2/interlaced", "stb/encoder/2/aspectratio",
};

#define PRIVATE_COUNT (sizeof(private_files) / sizeof(private_files[0]))

#define FILE_COUNT (sizeof(files) / sizeof(files[0]))

static const char *const set_texts[] = { "set-one", long_s };
static const char *const set_kept[] = { "set-one\n", long_s_kept };

static const char *const fail_lists[] = {
	"", "DISP_SetFormat", "DISP_GetFormat HI_DRV_WIN_SetAttr",
	"AO_SND_SetHdmiMode DRV_HDMI_Stop DISP_SetAspectRatio",
};

/* Shared by all processes. */
struct totals {
	long operations, reads, writes, refused, read_backs, toggles, faults;
	int done;
	char shown[SHOWN_FAULTS][200];
};

static struct totals *totals;

static void add(long *counter, long n)
{
	__atomic_fetch_add(counter, n, __ATOMIC_RELAXED);
}

static void fault(const char *fmt, const char *path, const char *detail)
{
	long n = __atomic_fetch_add(&totals->faults, 1, __ATOMIC_RELAXED);

	if (n < SHOWN_FAULTS)
		snprintf(totals->shown[n], sizeof(totals->shown[n]), fmt, path,
			 detail);
}

static int count_texts(const char *const *texts)
{
	int n = 0;

	while (n < MAX_TEXTS && texts[n])
		n++;
	return n;
}

/* Every text the file may hold. */
static int allowed(const struct stress_file *f, const char *text)
{
	int i;

	if (strcmp(text, f->initial) == 0)
		return 1;
	for (i = 0; i < MAX_TEXTS && f->written[i]; i++)
		if (f->kind != FIXTURE_READ_ONLY && strcmp(text, f->kept[i]) == 0)
			return 1;
	return f->set_value && (strcmp(text, set_kept[0]) == 0 ||
				strcmp(text, set_kept[1]) == 0);
}

/* What a worker knows while the fail list keeps changing. */
struct knowledge {
	int width_set, height_set; /* its own writes to them were taken */
};

enum verdict { MUST_TAKE, MUST_REFUSE, EITHER };

/* Every function that a list of the toggler names. */
static unsigned int toggled_mask;

/*
 * The rules' state for a worker: the displays' formats and the HDR type
 * unknown (so every set call counts as made), the window set.
 */
static const struct rule_state unknown_state = {
	0, 0, { ~0u, ~0u }, ~0u, { 0, 0 }, { 360, 288, 720, 576 }
};

/*
 * What a write of `text` to `f` must do: the rules are asked once with
 * nothing failing and once with every toggled function failing.
 */
static enum verdict judge(const struct stress_file *f, const char *text,
			  const struct knowledge *k)
{
	struct rule_state s = unknown_state;
	struct rule_result r;

	if (f->kind == FIXTURE_GENERIC)
		return MUST_TAKE;
	if (f->kind != FIXTURE_DEVICE)
		return MUST_REFUSE;
	rule_device_write(&s, f->path, text, f->initial, &r);
	if (!r.taken)
		return MUST_REFUSE;
	if (strcmp(f->path, "stb/vmpeg/0/dst_apply") == 0 &&
	    !(k->width_set && k->height_set))
		return EITHER;
	s = unknown_state;
	s.failing = toggled_mask;
	rule_device_write(&s, f->path, text, f->initial, &r);
	return r.taken ? MUST_TAKE : EITHER;
}

/* The kinds, initial texts and kept texts, from the fixture and the rules. */
static int learn_files(void)
{
	struct rule_state s;
	struct rule_result r;
	size_t i, k;

	for (i = 0; i < sizeof(fail_lists) / sizeof(fail_lists[0]); i++)
		toggled_mask |= rule_mask_of(fail_lists[i]);
	for (i = 0; i < FILE_COUNT; i++) {
		struct stress_file *f = &files[i];
		const struct fixture_row *row = fixture_find(f->path);

		if (!row || row->kind == FIXTURE_DIR) {
			fprintf(stderr, "stbstress: %s is no file of the fixture\n",
				f->path);
			return -1;
		}
		f->kind = row->kind;
		f->initial = row->text;
		for (k = 0; k < MAX_TEXTS && f->written[k]; k++) {
			snprintf(f->kept[k], sizeof(f->kept[k]), "%.511s",
				 f->written[k]);
			s = unknown_state;
			if (f->kind == FIXTURE_DEVICE &&
			    rule_device_write(&s, f->path, f->written[k],
					      f->initial, &r))
				memcpy(f->kept[k], r.text, sizeof(f->kept[k]));
		}
	}
	return 0;
}

static int open_at(const char *path, int flags)
{
	char full[128];

	snprintf(full, sizeof(full), "/proc/%s", path);
	return open(full, flags);
}

/* The whole text through one open, in reads of `chunk` bytes. */
static void read_whole(const struct stress_file *f, size_t chunk)
{
	char text[2 * TEXT_MAX], shown[100];
	size_t got = 0, room;
	ssize_t n = 1;
	int fd = open_at(f->path, O_RDONLY);

	if (fd < 0) {
		fault("%s: open failed: %s", f->path, strerror(errno));
		return;
	}
	while (n > 0 && got < sizeof(text) - 1) {
		room = sizeof(text) - 1 - got;
		n = read(fd, text + got, chunk < room ? chunk : room);
		if (n > 0)
			got += n;
	}
	close(fd);
	if (n < 0) {
		fault("%s: read failed: %s", f->path, strerror(errno));
		return;
	}
	text[got] = '\0';
	add(&totals->reads, 1);
	if (got >= TEXT_MAX || strlen(text) != got || !allowed(f, text)) {
		snprintf(shown, sizeof(shown), "%zu bytes, '%.60s'", got, text);
		fault("%s: read a text it never held: %s", f->path, shown);
	}
}

static void write_text(const struct stress_file *f, const char *text,
		       struct knowledge *k)
{
	enum verdict verdict = judge(f, text, k);
	size_t len = strlen(text);
	ssize_t n;
	int fd = open_at(f->path, O_WRONLY), err;

	if (fd < 0) {
		fault("%s: open for writing failed: %s", f->path,
		      strerror(errno));
		return;
	}
	n = write(fd, text, len);
	err = errno;
	close(fd);
	add(&totals->writes, 1);
	if (n == (ssize_t)len && verdict != MUST_REFUSE) {
		k->width_set |= strcmp(f->path, "stb/vmpeg/0/dst_width") == 0;
		k->height_set |= strcmp(f->path, "stb/vmpeg/0/dst_height") == 0;
		return;
	}
	if (n < 0 && err == EPERM && verdict != MUST_TAKE) {
		add(&totals->refused, 1);
		return;
	}
	fault(n < 0 ? "%s: a write of '%.40s' was refused, it must be taken"
		    : "%s: a write of '%.40s' was taken, it must be refused",
	      f->path, text);
}

/*
 * A write to the worker's own generic file from a buffer that goes on past
 * the count, then a read: the file holds exactly the bytes written (at most
 * 511 of the 512 a write takes).
 */
static void read_back(const char *path, unsigned int *seed)
{
	static char buf[WRITE_MAX + 64], text[2 * TEXT_MAX];
	size_t len = 1 + rand_r(seed) % (WRITE_MAX + 40), i;
	size_t taken = len < WRITE_MAX ? len : WRITE_MAX;
	size_t kept = taken < TEXT_MAX - 1 ? taken : TEXT_MAX - 1;
	ssize_t n, got = 0;
	int fd = open_at(path, O_WRONLY);

	for (i = 0; i < sizeof(buf); i++)
		buf[i] = (char)('a' + rand_r(seed) % 26);
	if (fd < 0) {
		fault("%s: open for writing failed: %s", path, strerror(errno));
		return;
	}
	n = write(fd, buf, len);
	close(fd);
	if (n != (ssize_t)taken) {
		fault("%s: a write of %s bytes was not taken", path,
		      len > WRITE_MAX ? "more than 512" : "at most 512");
		return;
	}
	fd = open_at(path, O_RDONLY);
	while (fd >= 0 && (n = read(fd, text + got, sizeof(text) - got)) > 0)
		got += n;
	if (fd >= 0)
		close(fd);
	add(&totals->read_backs, 1);
	if (got != (ssize_t)kept || memcmp(text, buf, kept) != 0)
		fault("%s: %s", path, "read back other than the text written");
}

static void set_value(const struct stress_file *f, const char *text)
{
	char line[TEXT_MAX + 128];
	int len = snprintf(line, sizeof(line), "%s %s", f->path, text);
	int fd = open("/proc/stbsim/set_value", O_WRONLY);

	if (fd < 0 || write(fd, line, len) != len)
		fault("%s: set_value failed: %s", f->path, strerror(errno));
	if (fd >= 0)
		close(fd);
}

/* Half of the operations meet on the first two files, so that a torn text
 * would show. */
static void operate(int id, unsigned int *seed, struct knowledge *k)
{
	unsigned int hot = rand_r(seed) % 2;
	const struct stress_file *f =
		&files[hot ? rand_r(seed) % 2u : rand_r(seed) % FILE_COUNT];
	int choice = rand_r(seed) % 9;

	if (choice < 3)
		write_text(f, f->written[rand_r(seed) % count_texts(f->written)],
			   k);
	else if (choice == 3 && f->set_value)
		set_value(f, set_texts[rand_r(seed) % 2]);
	else if (choice == 4 && id < (int)PRIVATE_COUNT)
		read_back(private_files[id], seed);
	else
		read_whole(f, 1 + rand_r(seed) % 600);
	add(&totals->operations, 1);
}

static void work(int id, int count)
{
	struct knowledge k = { 0, 0 };
	unsigned int seed = id + 1;
	int i;

	for (i = 0; i < count; i++)
		operate(id, &seed, &k);
	exit(0);
}

/* Changes the list of failing driver functions until the workers end. */
static void toggle(void)
{
	unsigned int i = 0;
	char list[128];
	int fd, len;

	while (!__atomic_load_n(&totals->done, __ATOMIC_RELAXED)) {
		len = snprintf(list, sizeof(list), "%s\n", fail_lists[i++ % 4]);
		fd = open("/proc/stbsim/fail", O_WRONLY);
		if (fd < 0 || write(fd, list, len) != len)
			fault("%s: %s", "/proc/stbsim/fail", strerror(errno));
		if (fd >= 0)
			close(fd);
		add(&totals->toggles, 1);
	}
	exit(0);
}

static void fill(char *text, char c, size_t n, const char *tail)
{
	memset(text, c, n);
	strcpy(text + n, tail);
}

static pid_t start_worker(int id, int count)
{
	pid_t pid = fork();

	if (pid == 0)
		work(id, count);
	return pid;
}

int main(int argc, char **argv)
{
	int processes, count, i, status, failed = 0;
	pid_t toggler, workers[64];

	if (argc != 3) {
		fprintf(stderr, "usage: stbstress PROCESSES COUNT\n");
		return 2;
	}
	processes = atoi(argv[1]);
	count = atoi(argv[2]);
	if (processes < 1 || processes > 64 || count < 1) {
		fprintf(stderr, "stbstress: 1 to 64 processes, a count of 1 or more\n");
		return 2;
	}
	fill(long_b, 'b', 300, "");
	fill(long_c, 'c', 511, "");
	fill(long_s, 's', 510, "");
	fill(long_s_kept, 's', 510, "\n");
	if (learn_files())
		return 2;
	totals = mmap(NULL, sizeof(*totals), PROT_READ | PROT_WRITE,
		      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (totals == MAP_FAILED)
		return 2;

	toggler = fork();
	if (toggler == 0)
		toggle();
	for (i = 0; i < processes; i++)
		workers[i] = start_worker(i, count);
	for (i = 0; i < processes; i++)
		if (workers[i] < 0 || waitpid(workers[i], &status, 0) < 0 ||
		    !WIFEXITED(status) || WEXITSTATUS(status) != 0)
			failed++;
	__atomic_store_n(&totals->done, 1, __ATOMIC_RELAXED);
	waitpid(toggler, &status, 0);

	/* The texts after the storm are whole too. */
	for (i = 0; i < (int)FILE_COUNT; i++)
		read_whole(&files[i], TEXT_MAX);
	printf("%d processes: %ld operations, %ld reads, %ld writes (%ld refused), %ld read back by their writer, fail toggled %ld times, %ld faults, %d processes failed\n",
	       processes, totals->operations, totals->reads, totals->writes,
	       totals->refused, totals->read_backs, totals->toggles,
	       totals->faults, failed);
	for (i = 0; i < SHOWN_FAULTS && i < totals->faults; i++)
		printf("  %s\n", totals->shown[i]);
	return totals->faults || failed ? 1 : 0;
}
