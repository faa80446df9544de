// SPDX-License-Identifier: GPL-2.0
/*
 * stbstress PROCESSES COUNT: PROCESSES processes make COUNT operations each
 * on the tree at once: writes of generic and of device files, text set
 * through /proc/stbsim/set_value, and whole reads in reads of odd sizes,
 * while one more process keeps changing the list of failing driver
 * functions in /proc/stbsim/fail. Every read must be one whole text that the
 * file held; a generic write must be taken whole, a device write whole or
 * refused with EPERM. Prints the totals and the first few faults; exits 1
 * on any fault.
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

#define MAX_TEXTS 8
#define TEXT_MAX 512
#define SHOWN_FAULTS 5

enum file_kind { GENERIC, DEVICE, READ_ONLY };

struct stress_file {
	const char *path; /* below /proc */
	enum file_kind kind;
	const char *initial;
	const char *written[MAX_TEXTS]; /* what writers put, NULL-ended */
	const char *kept[MAX_TEXTS]; /* what the file then holds */
	int set_value; /* stbtree_set_value also writes it */
};

/* Long texts, so that a torn one shows: filled in at start. */
static char long_b[TEXT_MAX], long_c[TEXT_MAX], long_s[TEXT_MAX];
static char long_s_kept[TEXT_MAX + 1];

static struct stress_file files[] = {
	{ "stb/video/policy", GENERIC, "bestfit",
	  { "policy-a", long_b, long_c, "d\n" }, {}, 1 },
	{ "stb/tsmux/input0", GENERIC, "",
	  { "input0-a", long_b, long_c, "d\n" }, {}, 1 },
	{ "progress", GENERIC, "", { "progress-a", long_b, "d\n" }, {}, 0 },
	{ "stb/vmpeg/1/dst_left", GENERIC, "", { "360", long_c }, {}, 0 },
	{ "stb/video/videomode", DEVICE, "720p\n",
	  { "1080p50", "720p", "2160p24", "bogus" },
	  { "1080p50\n", "720p\n", "2160p24\n" }, 0 },
	{ "stb/video/aspect", DEVICE, "", { "4:3", "16:9", "any" },
	  { "4:3", "16:9", "any" }, 0 },
	{ "stb/video/hdmi_hdrtype", DEVICE, "auto dolby hdr10 none\n",
	  { "auto", "dolby", "none" }, {}, 0 },
	{ "stb/audio/aac", DEVICE, "downmix", { "downmix", "passthrough", "x" },
	  { "downmix", "passthrough" }, 0 },
	{ "stb/audio/ac3", DEVICE, "downmix", { "downmix", "passthrough", "x" },
	  { "downmix", "passthrough" }, 0 },
	{ "stb/audio/digital_raw", DEVICE, "downmix",
	  { "downmix", "passthrough", "x" }, { "downmix", "passthrough" }, 0 },
	{ "stb/hdmi/output", DEVICE, "on", { "on", "off", "x" },
	  { "on", "off" }, 0 },
	{ "stb/vmpeg/0/dst_left", DEVICE, "", { "0", "360" }, { "0", "360" }, 0 },
	{ "stb/vmpeg/0/dst_top", DEVICE, "", { "0", "288" }, { "0", "288" }, 0 },
	{ "stb/vmpeg/0/dst_width", DEVICE, "", { "720", "-1" },
	  { "720", "-1" }, 0 },
	{ "stb/vmpeg/0/dst_height", DEVICE, "", { "576", "1" },
	  { "576", "1" }, 0 },
	{ "stb/vmpeg/0/dst_apply", DEVICE, "", { "1", "0" }, { "1", "0" }, 0 },
	{ "stb/info/brand", READ_ONLY, "kelo\n", {}, {}, 1 },
	{ "stb/info/chipset", READ_ONLY, "hi3798mv200\n", {}, {}, 0 },
};

#define FILE_COUNT (sizeof(files) / sizeof(files[0]))

static const char *const set_texts[] = { "set-one", long_s };
static const char *const set_kept[] = { "set-one\n", long_s_kept };

static const char *const fail_lists[] = {
	"", "DISP_SetFormat", "DISP_GetFormat HI_DRV_WIN_SetAttr",
	"AO_SND_SetHdmiMode DRV_HDMI_Stop DISP_SetAspectRatio",
};

/* Shared by all processes. */
struct totals {
	long operations, reads, writes, refused, toggles, faults;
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

static int is_one_of(const char *text, const char *const *texts)
{
	int i;

	for (i = 0; i < MAX_TEXTS && texts[i]; i++)
		if (strcmp(text, texts[i]) == 0)
			return 1;
	return 0;
}

/* Every text the file may hold. */
static int allowed(const struct stress_file *f, const char *text)
{
	if (strcmp(text, f->initial) == 0)
		return 1;
	if (f->kind == GENERIC && is_one_of(text, f->written))
		return 1;
	if (f->kind == DEVICE && is_one_of(text, f->kept))
		return 1;
	return f->set_value && (strcmp(text, set_kept[0]) == 0 ||
				strcmp(text, set_kept[1]) == 0);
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

static void write_text(const struct stress_file *f, const char *text)
{
	size_t len = strlen(text);
	ssize_t n;
	int fd = open_at(f->path, O_WRONLY);

	if (fd < 0) {
		fault("%s: open for writing failed: %s", f->path,
		      strerror(errno));
		return;
	}
	n = write(fd, text, len);
	close(fd);
	add(&totals->writes, 1);
	if (n == (ssize_t)len)
		return;
	if (n < 0 && errno == EPERM && f->kind == DEVICE) {
		add(&totals->refused, 1);
		return;
	}
	fault("%s: a write of '%.40s' was not taken whole", f->path, text);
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
static void operate(unsigned int *seed)
{
	unsigned int hot = rand_r(seed) % 2;
	const struct stress_file *f =
		&files[hot ? rand_r(seed) % 2u : rand_r(seed) % FILE_COUNT];
	int choice = rand_r(seed) % 8;

	if (choice < 3 && f->kind != READ_ONLY)
		write_text(f, f->written[rand_r(seed) %
					 count_texts(f->written)]);
	else if (choice == 3 && f->set_value)
		set_value(f, set_texts[rand_r(seed) % 2]);
	else
		read_whole(f, 1 + rand_r(seed) % 600);
	add(&totals->operations, 1);
}

static void work(int id, int count)
{
	unsigned int seed = id + 1;
	int i;

	for (i = 0; i < count; i++)
		operate(&seed);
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
	printf("%d processes: %ld operations, %ld reads, %ld writes (%ld refused), fail toggled %ld times, %ld faults, %d processes failed\n",
	       processes, totals->operations, totals->reads, totals->writes,
	       totals->refused, totals->toggles, totals->faults, failed);
	for (i = 0; i < SHOWN_FAULTS && i < totals->faults; i++)
		printf("  %s\n", totals->shown[i]);
	return totals->faults || failed ? 1 : 0;
}
