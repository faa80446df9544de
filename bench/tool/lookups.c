// SPDX-License-Identifier: GPL-2.0
/*
 * The number of symbol lookups a write makes: a kprobe event on
 * kallsyms_lookup_name, which every lookup of stbtree and stbref ends in
 * (5.7 and later call it through its address), counts its hits in
 * kprobe_profile while the side writes its text a few times. Never on a
 * kernel before 5.0: on 4.4 creating that event oopses (in event_remove,
 * within create_trace_kprobe).
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "bench/tool/stbbench.h"

#define TRACING "/sys/kernel/tracing/"
#define EVENT "stbbench_lookup"
#define WRITES 10

static int control(const char *file, const char *text)
{
	int fd = open(file, O_WRONLY | O_APPEND);
	int ok;

	if (fd < 0)
		return -1;
	ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
	close(fd);
	return ok ? 0 : -1;
}

/* The probe's hits so far, or -1. */
static long hits(void)
{
	char name[128];
	unsigned long n, missed;
	long found = -1;
	FILE *f = fopen(TRACING "kprobe_profile", "r");

	if (!f)
		return -1;
	while (fscanf(f, "%127s %lu %lu", name, &n, &missed) == 3) {
		if (strcmp(name, EVENT) == 0)
			found = n;
	}
	fclose(f);
	return found;
}

static int kprobe_on_lookup_safe(void)
{
	struct utsname u;

	return uname(&u) == 0 && atoi(u.release) >= 5;
}

double lookups_per_write(const struct side *s)
{
	long before, after = -1;

	if (!kprobe_on_lookup_safe())
		return -1;

	/*
	 * The first lookup after a load resolves kallsyms_lookup_name itself
	 * through a kprobe, which looks it up once more: not the write's.
	 */
	put(s->path, s->text, s->len);
	if (control(TRACING "kprobe_events",
		    "p:" EVENT " kallsyms_lookup_name\n") != 0)
		return -1;
	if (control(TRACING "events/kprobes/" EVENT "/enable", "1") == 0) {
		before = hits();
		for (int i = 0; i < WRITES; i++)
			put(s->path, s->text, s->len);
		after = hits();
		control(TRACING "events/kprobes/" EVENT "/enable", "0");
		after = before < 0 || after < 0 ? -1 : after - before;
	}
	control(TRACING "kprobe_events", "-:" EVENT "\n");
	return after < 0 ? -1 : (double)after / WRITES;
}
