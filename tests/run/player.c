// SPDX-License-Identifier: GPL-2.0
/*
 * player FILE...: a stand-in for the box's media software in the tests of
 * make run ADD=...: prints each FILE's text as "player: FILE: TEXT" (the
 * first line, at most 255 bytes) and exits 1 when one cannot be read.
 * Built static for the VM's arch, as such a program must be.
 */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
	int status = 0;

	for (int i = 1; i < argc; i++) {
		char text[256] = "";
		FILE *f = fopen(argv[i], "r");

		if (!f || !fgets(text, sizeof(text), f)) {
			printf("player: %s: cannot read\n", argv[i]);
			status = 1;
		} else {
			text[strcspn(text, "\n")] = '\0';
			printf("player: %s: %s\n", argv[i], text);
		}
		if (f)
			fclose(f);
	}
	return status;
}
