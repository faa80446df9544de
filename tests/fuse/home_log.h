/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The log of the FUSE home (tests/fuse/), for the tools that read the
 * kernel's /dev/kmsg in a VM: with STBTREE_MOUNT set, the records come from
 * STBTREE_MOUNT/kmsg instead, which shows them as `dmesg -r` does ("<4>[
 * seconds.micro] " before each line of a record, every line of one record
 * with its record's prefix). A take reads the whole file, then empties it
 * with a write.
 *
 * Lines with the same prefix belong to one record unless a line starts as
 * the module's records do ("[ERROR] ", "[DEBUG] "): two records in one
 * microsecond share a prefix too. Each record goes to `out` with its level
 * and its text as /dev/kmsg shows it (control bytes, bytes from DEL up and
 * backslashes as \xNN, the lines joined by an escaped line feed).
 */
#ifndef STB_HOME_LOG_H
#define STB_HOME_LOG_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define HOME_LOG_MAX (256 * 1024)
#define HOME_RECORD_MAX 8192

static const char *home_mount(void)
{
	const char *mount = getenv("STBTREE_MOUNT");

	return mount && *mount ? mount : NULL;
}

static void home_log_path(char *path, size_t size)
{
	snprintf(path, size, "%s/kmsg", home_mount());
}

/* Appends the bytes of one line to a record as /dev/kmsg escapes them. */
static size_t home_log_escape(char *rec, size_t used, const char *from,
			      size_t len)
{
	size_t i;

	for (i = 0; i < len && used + 5 < HOME_RECORD_MAX; i++) {
		unsigned char c = (unsigned char)from[i];

		if (c < ' ' || c >= 127 || c == '\\')
			used += snprintf(rec + used, 5, "\\x%02x", c);
		else
			rec[used++] = (char)c;
	}
	rec[used] = '\0';
	return used;
}

static int home_log_starts_record(const char *text, size_t len)
{
	return len >= 8 && (!strncmp(text, "[ERROR] ", 8) ||
			    !strncmp(text, "[DEBUG] ", 8));
}

/* Reads and empties the log; -1 when it cannot be read. */
static int home_log_take(void (*out)(int prio, const char *text))
{
	static char log[HOME_LOG_MAX + 1], rec[HOME_RECORD_MAX];
	char path[4096], last[64] = "";
	size_t len = 0, used = 0;
	int fd, prio = 0, open_record = 0;
	ssize_t n;
	char *line, *end;

	home_log_path(path, sizeof(path));
	fd = open(path, O_RDWR);
	if (fd < 0)
		return -1;
	while (len < HOME_LOG_MAX &&
	       (n = read(fd, log + len, HOME_LOG_MAX - len)) > 0)
		len += (size_t)n;
	if (len > 0 && write(fd, "c", 1) != 1)
		perror(path);
	close(fd);
	log[len] = '\0';
	for (line = log; line < log + len; line = end + 1) {
		char *close_bracket = memchr(line, ']', (size_t)(log + len - line));
		const char *text;
		size_t prefix, text_len;

		end = memchr(line, '\n', (size_t)(log + len - line));
		if (!end)
			end = log + len;
		if (line[0] != '<' || !close_bracket || close_bracket > end)
			continue;
		prefix = (size_t)(close_bracket - line) + 1;
		text = close_bracket + 1 + (close_bracket[1] == ' ');
		text_len = (size_t)(end - text);
		if (open_record && prefix < sizeof(last) &&
		    !strncmp(line, last, prefix) && last[prefix] == '\0' &&
		    !home_log_starts_record(text, text_len)) {
			used = home_log_escape(rec, used, "\n", 1);
			used = home_log_escape(rec, used, text, text_len);
			continue;
		}
		if (open_record)
			out(prio, rec);
		prio = atoi(line + 1);
		snprintf(last, sizeof(last), "%.*s", (int)prefix, line);
		used = home_log_escape(rec, 0, text, text_len);
		open_record = 1;
	}
	if (open_record)
		out(prio, rec);
	return 0;
}

#endif /* STB_HOME_LOG_H */
