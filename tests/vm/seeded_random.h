/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The seeded random numbers of the test tools (splitmix64): a seed gives the
 * same run on every arch and on the host, so that a failure can be replayed.
 * Each tool that includes this has its own state, `rng`, which it seeds.
 */
#ifndef STB_SEEDED_RANDOM_H
#define STB_SEEDED_RANDOM_H

static unsigned long long rng;

static inline unsigned long long next_random(void)
{
	unsigned long long z = (rng += 0x9e3779b97f4a7c15ULL);

	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}

/* A number from 0 to n - 1. */
static inline unsigned int below(unsigned int n)
{
	return (unsigned int)(next_random() % n);
}

#endif /* STB_SEEDED_RANDOM_H */
