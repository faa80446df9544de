// SPDX-License-Identifier: GPL-2.0
// stbtree-fuse: the module's core on the host model, with the stand-in
// drivers, served over FUSE at a directory.
//
//   stbtree-fuse [--kernel=4.4|6] [--log=FILE] [--events=FILE] MOUNTPOINT
//                [libfuse options]
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuse/events.h"
#include "fuse/kmsg.h"
#include "fuse/server.h"
#include "fuse/sim_controls.h"
#include "host/host_model.h"

namespace {

struct options {
  host::kernel kernel = host::kernel::linux_4_4;
  const char *log = nullptr;
  const char *events = nullptr;
  std::vector<char *> fuse_args; // the program's name, then libfuse's
};

void usage() {
  std::fprintf(stderr,
               "usage: stbtree-fuse [--kernel=4.4|6] [--log=FILE] [--events=FILE] MOUNTPOINT "
               "[libfuse options, e.g. -f -s -d]\n");
}

// Our own options come out; the rest is libfuse's.
bool parse(int argc, char **argv, options *o) {
  o->fuse_args.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--kernel=4.4")
      o->kernel = host::kernel::linux_4_4;
    else if (arg == "--kernel=6")
      o->kernel = host::kernel::linux_6;
    else if (arg.rfind("--kernel", 0) == 0) {
      std::fprintf(stderr, "stbtree-fuse: %s: the kernel is 4.4 (the box's) or 6\n", argv[i]);
      return false;
    } else if (arg.rfind("--log=", 0) == 0)
      o->log = argv[i] + 6;
    else if (arg.rfind("--events=", 0) == 0)
      o->events = argv[i] + 9;
    else if (arg == "-h" || arg == "--help")
      return false;
    else
      o->fuse_args.push_back(argv[i]);
  }
  return true;
}

// What stops a mount, said before libfuse tries: one line and what to do.
bool can_mount(const char *mountpoint) {
  struct stat st {};
  if (::stat(mountpoint, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "stbtree-fuse: %s: %s: give an existing directory to mount at\n",
                 mountpoint,
                 ::stat(mountpoint, &st) != 0 ? std::strerror(errno) : "not a directory");
    return false;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    const int error = errno;
    struct stat dev {};
    const bool there = ::stat("/dev/fuse", &dev) == 0;
    if (error == ENOENT || !there)
      std::fprintf(stderr, "stbtree-fuse: /dev/fuse: no such device: load the fuse module "
                           "(modprobe fuse) or install fuse3\n");
    else
      std::fprintf(stderr,
                   "stbtree-fuse: /dev/fuse: permission denied (mode %04o, owner uid %u): run as "
                   "root, or have root make it 0666 as Debian does (chmod 0666 /dev/fuse)\n",
                   static_cast<unsigned>(dev.st_mode & 07777), static_cast<unsigned>(dev.st_uid));
    return false;
  }
  return true;
}

fuse_session *session = nullptr;

bool stopping() {
  return session != nullptr && fuse_session_exited(session) != 0;
}

int serve(fuse_session *se, const fuse_cmdline_opts &opts) {
  if (!opts.foreground && fuse_daemonize(0) != 0)
    return 1;
  if (opts.singlethread)
    return fuse_session_loop(se);
  fuse_loop_config *config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(config, static_cast<unsigned>(opts.clone_fd));
  // libfuse's defaults unless given (-o max_threads=N, max_idle_threads=N).
  if (opts.max_threads != UINT_MAX && opts.max_threads != 0)
    fuse_loop_cfg_set_max_threads(config, opts.max_threads);
  if (opts.max_idle_threads != UINT_MAX)
    fuse_loop_cfg_set_idle_threads(config, opts.max_idle_threads);
  int result = fuse_session_loop_mt(se, config);
  fuse_loop_cfg_destroy(config);
  return result;
}

// The loop's result: 0 at an unmount, the signal's number when libfuse's
// handler ended it (SIGTERM, SIGINT, SIGHUP: a stop as asked, the mount
// then taken away here).
bool clean_end(int loop_result) {
  return loop_result == 0 || loop_result == SIGTERM || loop_result == SIGINT ||
         loop_result == SIGHUP;
}

// The module's life around the mount's: load before, unload after.
int run(const options &o, fuse_args &args, const fuse_cmdline_opts &opts) {
  host::reset();
  host::set_kernel(o.kernel);
  if (!stbfuse::start_log(o.log)) {
    std::fprintf(stderr, "stbtree-fuse: --log=%s: %s\n", o.log, std::strerror(errno));
    return 1;
  }
  if (!stbfuse::start_events(o.events)) {
    std::fprintf(stderr, "stbtree-fuse: --events=%s: %s\n", o.events, std::strerror(errno));
    stbfuse::stop_log();
    return 1;
  }
  stbfuse::install_hold(stopping);
  stbtree_init();
  stbfuse::build_nodes();
  stbfuse::start_notifier();

  int result = 1;
  session = fuse_session_new(&args, &stbfuse::operations, sizeof stbfuse::operations, nullptr);
  // A stop by SIGINT too, even when started in the background of a shell
  // script, which leaves SIGINT ignored (libfuse then keeps it so).
  std::signal(SIGINT, SIG_DFL);
  if (session != nullptr && fuse_set_signal_handlers(session) == 0) {
    if (fuse_session_mount(session, opts.mountpoint) == 0) {
      result = clean_end(serve(session, opts)) ? 0 : 1;
      fuse_session_unmount(session);
    } else {
      std::fprintf(stderr, "stbtree-fuse: cannot mount at %s (see the line above)\n",
                   opts.mountpoint);
    }
    fuse_remove_signal_handlers(session);
  }
  // The notifier sends through the session: it stops before the session goes.
  stbfuse::release_hold();
  stbfuse::stop_notifier();
  if (session != nullptr)
    fuse_session_destroy(session);
  stbtree_exit();
  stbfuse::close_files();
  stbfuse::stop_events();
  stbfuse::stop_log();
  return result;
}

} // namespace

int main(int argc, char **argv) {
  options o;
  if (!parse(argc, argv, &o)) {
    usage();
    return 2;
  }
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(o.fuse_args.size()), o.fuse_args.data());
  fuse_cmdline_opts opts{};
  if (fuse_parse_cmdline(&args, &opts) != 0)
    return 2;
  if (opts.show_help || opts.show_version || opts.mountpoint == nullptr) {
    usage();
    if (opts.show_help)
      fuse_cmdline_help();
    return opts.mountpoint == nullptr && !opts.show_help && !opts.show_version ? 2 : 0;
  }
  // procfs's permission rules: the kernel checks each file's mode.
  fuse_opt_add_arg(&args, "-odefault_permissions");
  fuse_opt_add_arg(&args, "-ofsname=stbtree");
  int result = can_mount(opts.mountpoint) ? run(o, args, opts) : 1;
  free(opts.mountpoint);
  fuse_opt_free_args(&args);
  return result;
}
