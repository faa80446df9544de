// SPDX-License-Identifier: GPL-2.0
/*
 * The module's procfs files: their one operations record, and the procfs
 * and seq_file calls of the core (platform/stb_platform.h). Open and write
 * hand over to the core; poll is in kernel/poll.c.
 */
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>

#include "platform/stb_platform.h"
#include "kernel/stb_compat.h"
#include "kernel/glue.h"

// Connects procfs files to the core. Files made by stb_proc_create_data() share one operations
// record, so only the data pointer stored with an entry tells them apart. Reads go to seq_read,
// which runs the show function given to stb_single_open(); until that call succeeds,
// stb_file_seq() has no seq_file to return.
static int stb_open(struct inode *inode, struct file *file)
{
	return call_proc_open(inode, file);
}

static ssize_t stb_write(struct file *file, const char __user *ubuf,
			 size_t count, loff_t *pos)
{
	// The cast only drops sparse's __user mark: this is still a user address, to be copied in and
	// not dereferenced.
	return call_proc_write(file, (const char __force *)ubuf, count, pos);
}

#ifdef STB_PROC_OPS
static const struct proc_ops operations = {
	.proc_open = stb_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_write = stb_write,
	.proc_release = single_release,
	.proc_poll = stb_poll,
};
#else
static const struct file_operations operations = {
	.owner = THIS_MODULE,
	.open = stb_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.write = stb_write,
	.release = single_release,
	.poll = stb_poll,
};
#endif

struct proc_dir_entry *stb_proc_mkdir(const char *name,
				      struct proc_dir_entry *parent)
{
	return proc_mkdir(name, parent);
}

struct proc_dir_entry *stb_proc_create_data(const char *name, unsigned int mode,
					    struct proc_dir_entry *parent,
					    void *data)
{
	return proc_create_data(name, mode, parent, &operations, data);
}

void stb_remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	remove_proc_entry(name, parent);
}

void *stb_pde_data(const struct inode *inode)
{
	return pde_data(inode);
}

void *stb_file_pde_data(const struct file *file)
{
	return pde_data(file_inode(file));
}

int stb_single_open(struct file *file, stb_show_fn show, void *data)
{
	// Allocates the seq_file that single_release frees at close.
	return single_open(file, show, data);
}

void *stb_seq_private(const struct seq_file *m)
{
	return m->private;
}

void stb_seq_write(struct seq_file *m, const char *bytes, unsigned long len)
{
	// The result can be dropped: on overflow seq_read enlarges the buffer and runs the show
	// function again from the start.
	seq_write(m, bytes, len);
}

struct seq_file *stb_file_seq(const struct file *file)
{
	return file->private_data;
}

int stb_seq_poll_event(const struct seq_file *m)
{
	// Pairs with the WRITE_ONCE below: one whole load, but no ordering against other fields.
	return READ_ONCE(m->poll_event);
}

void stb_seq_set_poll_event(struct seq_file *m, int event)
{
	WRITE_ONCE(m->poll_event, event);
}
