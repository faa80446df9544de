// SPDX-License-Identifier: GPL-2.0
/*
 * preload_thread PATH: opens and reads PATH, and stats it, in a thread with
 * the smallest stack pthreads allows (PTHREAD_STACK_MIN), as the first
 * calls of the process (the preload's first look-ups of libc happen
 * there too). Prints the text; exits 0 when both calls worked.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static char text[256];

static void *reader(void *path)
{
	struct stat st;
	ssize_t n = -1;
	int fd = open(path, O_RDONLY);

	if (fd >= 0) {
		n = read(fd, text, sizeof(text) - 1);
		close(fd);
	}
	if (n < 0 || stat(path, &st) != 0)
		return (void *)1;
	text[n] = '\0';
	return NULL;
}

int main(int argc, char **argv)
{
	pthread_attr_t attr;
	pthread_t thread;
	void *failed = (void *)1;

	if (argc != 2)
		return 2;
	pthread_attr_init(&attr);
	if (pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN) != 0 ||
	    pthread_create(&thread, &attr, reader, argv[1]) != 0 ||
	    pthread_join(thread, &failed) != 0)
		return 2;
	if (failed)
		return 1;
	fputs(text, stdout);
	return 0;
}
