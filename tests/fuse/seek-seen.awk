# SPDX-License-Identifier: GPL-2.0
# The differential test's outputs (scripts/diff-test), made comparable
# between the kernel and the FUSE home in the one thing FUSE cannot pass
# on: a seek. seq_file's lseek to a new position shows the file's text, so
# the kernel counts the text as seen and a poll after it reports no change
# (no POLLPRI|POLLERR); FUSE moves the position in the kernel and never
# tells the server, whose file has not shown the text. So from a slot's
# successful lseek until its next successful read (or its close), each
# poll mask of that slot loses its POLLPRI|POLLERR bits on both sides and
# gets a "~".
# On 4.4 (-v mode=4.4) a read of 0 bytes counts as such a seek: FUSE
# answers it without asking the server, and 4.4's seq_read shows the text
# for it all the same (6.x's returns first). Every other line, and every
# other bit, stays as it was.
# MASK (0x...) without POLLPRI (2) and POLLERR (8), both in its last digit.
function unseen(mask,   last, v) {
	last = substr(mask, length(mask))
	v = index("0123456789abcdef", last) - 1
	v -= (int(v / 8) % 2) * 8 + (int(v / 2) % 2) * 2
	return substr(mask, 1, length(mask) - 1) substr("0123456789abcdef", v + 1, 1) "~"
}
/^[0-9]+\.[0-9]+ / {
	op = $2
	if (op == "lseek" && $(NF - 1) == "=" && $NF != "-1")
		seeked[$3] = 1
	else if (mode == "4.4" && (op == "read" || op == "pread") && $4 == "0" &&
		!/ = -1 [A-Z]+$/)
		seeked[$3] = 1
	else if ((op == "read" || op == "pread") && ($3 in seeked) && !/ = -1 [A-Z]+$/)
		delete seeked[$3]
	else if ((op == "close" || op == "open") && ($3 in seeked))
		delete seeked[$3]
	else if (op == "poll") {
		for (i = 3; i + 2 <= NF; i += 3) {
			if (($i in seeked) && $(i + 2) ~ /^0x[0-9a-f]+$/)
				$(i + 2) = unseen($(i + 2))
		}
	}
}
{ print }
