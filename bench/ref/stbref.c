// SPDX-License-Identifier: GPL-2.0
/*
 * stbref.ko: the plain, idiomatic way to serve a small text file from procfs,
 * as the lower bound that stbtree's benchmarks compare against. For the
 * benchmarks only: never installed, never loaded by a functional test. Its
 * files sit in /proc/stbref/files/, as deep as stbtree's in /proc/stb/video/,
 * so that an open walks as many path components.
 *
 *   rw        a read shows the text with one seq_write under a
 *             spinlock; a write copies at most 512 bytes into a kmalloc'd
 *             buffer, then under the lock into the text
 *   rw_stack  the same text; its write copies into a 513-byte stack buffer
 *             instead, the bound without allocation
 *   ro        a fixed text; writes are refused
 *   lookup    the write of rw plus a symbol lookup of each blank-separated
 *             name written (ENOENT when one is missing): the price of a
 *             device write's lookups
 */
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "kernel/stb_compat.h"
#include "kernel/stb_lookup.h"

#define REF_WRITE_MAX 512
#define REF_TEXT_SIZE 512

static DEFINE_SPINLOCK(text_lock);
static char text[REF_TEXT_SIZE] = "bestfit";
static size_t text_len = 7;
static const char fixed_text[] = "text\n";
static struct proc_dir_entry *ref_dir;

static int text_show(struct seq_file *m, void *v)
{
	spin_lock(&text_lock);
	seq_write(m, text, text_len);
	spin_unlock(&text_lock);
	return 0;
}

static int fixed_show(struct seq_file *m, void *v)
{
	seq_write(m, fixed_text, sizeof(fixed_text) - 1);
	return 0;
}

static int text_open(struct inode *inode, struct file *file)
{
	return single_open(file, text_show, NULL);
}

static int fixed_open(struct inode *inode, struct file *file)
{
	return single_open(file, fixed_show, NULL);
}

static void set_text(const char *bytes, size_t n)
{
	n = min_t(size_t, n, REF_TEXT_SIZE - 1);
	spin_lock(&text_lock);
	memcpy(text, bytes, n);
	text[n] = '\0';
	text_len = n;
	spin_unlock(&text_lock);
}

/* The n written bytes, terminated, in a kmalloc'd buffer, or an ERR_PTR. */
static char *copy_written(const char __user *ubuf, size_t n)
{
	char *buf = kmalloc(n + 1, GFP_KERNEL);

	if (!buf)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(buf, ubuf, n)) {
		kfree(buf);
		return ERR_PTR(-EFAULT);
	}
	buf[n] = '\0';
	return buf;
}

static ssize_t kmalloc_write(struct file *file, const char __user *ubuf,
			     size_t count, loff_t *pos)
{
	size_t n = min_t(size_t, count, REF_WRITE_MAX);
	char *buf = copy_written(ubuf, n);

	if (IS_ERR(buf))
		return PTR_ERR(buf);
	set_text(buf, n);
	kfree(buf);
	return n;
}

static ssize_t stack_write(struct file *file, const char __user *ubuf,
			   size_t count, loff_t *pos)
{
	size_t n = min_t(size_t, count, REF_WRITE_MAX);
	char buf[REF_WRITE_MAX + 1];

	if (copy_from_user(buf, ubuf, n))
		return -EFAULT;
	buf[n] = '\0';
	set_text(buf, n);
	return n;
}

/* Looks up every blank-separated name in text; false when one is missing. */
static bool find_all(char *text)
{
	char *name;

	while ((name = strsep(&text, " ")))
		if (!stb_kallsyms_lookup_name(name))
			return false;
	return true;
}

static ssize_t lookup_write(struct file *file, const char __user *ubuf,
			    size_t count, loff_t *pos)
{
	size_t n = min_t(size_t, count, REF_WRITE_MAX);
	char *buf = copy_written(ubuf, n);
	ssize_t result = n;

	if (IS_ERR(buf))
		return PTR_ERR(buf);
	set_text(buf, n);
	if (!find_all(buf))
		result = -ENOENT;
	kfree(buf);
	return result;
}

#ifdef STB_PROC_OPS
#define REF_OPS(name, open_fn, write_fn)        \
	static const struct proc_ops name = {   \
		.proc_open = open_fn,           \
		.proc_read = seq_read,          \
		.proc_lseek = seq_lseek,        \
		.proc_write = write_fn,         \
		.proc_release = single_release, \
	}
#else
#define REF_OPS(name, open_fn, write_fn)             \
	static const struct file_operations name = { \
		.owner = THIS_MODULE,                \
		.open = open_fn,                     \
		.read = seq_read,                    \
		.llseek = seq_lseek,                 \
		.write = write_fn,                   \
		.release = single_release,           \
	}
#endif

REF_OPS(rw_ops, text_open, kmalloc_write);
REF_OPS(rw_stack_ops, text_open, stack_write);
REF_OPS(ro_ops, fixed_open, NULL);
REF_OPS(lookup_ops, text_open, lookup_write);

static int __init stbref_init(void)
{
	struct proc_dir_entry *files;

	ref_dir = proc_mkdir("stbref", NULL);
	if (!ref_dir)
		return -ENOMEM;
	files = proc_mkdir("files", ref_dir);
	if (!files || !proc_create("rw", 0644, files, &rw_ops) ||
	    !proc_create("rw_stack", 0644, files, &rw_stack_ops) ||
	    !proc_create("ro", 0444, files, &ro_ops) ||
	    !proc_create("lookup", 0644, files, &lookup_ops)) {
		proc_remove(ref_dir);
		return -ENOMEM;
	}
	return 0;
}

static void __exit stbref_exit(void)
{
	proc_remove(ref_dir);
}

module_init(stbref_init);
module_exit(stbref_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Reference procfs text files for stbtree's benchmarks");
