/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Starting a child, reading it and containing it on POSIX systems.
 *
 * Between this process and the child stands a supervisor: a copy of this
 * process that never loads anything, starts the child, waits for it, then
 * ends whatever the child left behind and reports how the child ended on a
 * pipe of its own. Where Linux allows it, the supervisor is the first
 * process of a new PID namespace (in a user namespace of its own when this
 * process is not root): then nothing of the case can see or signal this
 * process, the kernel ignores the signals the case sends its supervisor,
 * and when the supervisor ends, however it ends, the kernel ends everything
 * in the namespace before this process sees it go. Elsewhere the
 * supervisor and this process are subreapers, which adopt whatever the
 * child's processes orphan, and end it once the case is over; there the
 * case can still signal its supervisor, never this process. */
#define _GNU_SOURCE /* clone, execvpe, pipe2 */
#include "qelt_spawn.h"

#include "qelt_spawn_text.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#  include <sys/prctl.h>
#endif

/* What the supervisor reports: how the child ended. */
struct verdict {
  int ending; /* QELT_EXITED or QELT_SIGNALLED, or kNotStarted */
  int code;
};
enum { kNotStarted = -1 }; /* the child could not be started: `code` says why */

/* What the supervisor works from, in its copy of this process's memory. */
struct supervision {
  const char *const *argv;
  const char *const *environment;
  int input;      /* the child's standard input: the channel's first line */
  int output;     /* its standard output (and error) */
  int errors;     /* its standard error */
  int channel;    /* its channel, or -1 */
  int verdict;    /* where the supervisor reports */
  int life;       /* at end of file once this process has gone */
  pid_t tool;     /* this process */
  int namespaced; /* the supervisor is its namespace's first process */
  int user_namespace;
  unsigned outer_uid;
  unsigned outer_gid;
};

/* How cases are contained here, settled at the first spawn. */
enum containment { kUnknown, kNamespace, kUserNamespace, kSubreaper };
static enum containment containment = kUnknown;
static char containment_text[160];

/* The supervisor of the child being waited for, for the handler below. */
static volatile sig_atomic_t running = 0;

/* Interrupted or terminated, this process ends the case first: in a
 * namespace, killing the supervisor ends everything in it; under a
 * subreaper, SIGTERM from here has the supervisor end what the child left,
 * which is waited for. Then this process ends as the signal would have
 * ended it. */
static void end_with_child(int signal_number) {
  const pid_t supervisor = (pid_t)running;
  if (supervisor > 0) {
    (void)kill(supervisor, containment == kSubreaper ? SIGTERM : SIGKILL);
    (void)waitpid(supervisor, NULL, 0);
  }
  (void)signal(signal_number, SIG_DFL);
  (void)raise(signal_number);
}

static void end_children_with_this_process(void) {
  static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  size_t i;
  for (i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
    struct sigaction old;
    if (sigaction(signals[i], NULL, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction action;
      memset(&action, 0, sizeof action);
      action.sa_handler = end_with_child;
      sigemptyset(&action.sa_mask);
      (void)sigaction(signals[i], &action, NULL);
    }
  }
}

static long milliseconds_now(void) {
  struct timespec now;
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Kills every child of `parent` that /proc shows; returns how many. */
static int kill_children_of(pid_t parent) {
  DIR *proc = opendir("/proc");
  struct dirent *entry;
  int found = 0;
  if (proc == NULL) {
    return 0;
  }
  while ((entry = readdir(proc)) != NULL) {
    char path[64];
    char stat[512];
    const char *close_paren;
    int fd;
    ssize_t n;
    long ppid = 0;
    const long pid = strtol(entry->d_name, NULL, 10);
    if (pid <= 0 || pid == parent) {
      continue;
    }
    (void)snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    fd = open(path, O_RDONLY | O_CLOEXEC);
    n = fd >= 0 ? read(fd, stat, sizeof stat - 1) : -1;
    if (fd >= 0) {
      close(fd);
    }
    if (n <= 0) {
      continue;
    }
    stat[n] = '\0';
    /* "PID (NAME) STATE PPID ...", the name being anything, ')' too. */
    close_paren = strrchr(stat, ')');
    if (close_paren != NULL && sscanf(close_paren + 1, " %*c %ld", &ppid) == 1 && ppid == parent) {
      (void)kill((pid_t)pid, SIGKILL);
      ++found;
    }
  }
  (void)closedir(proc);
  return found;
}

/* Ends and reaps every child this process has, and those that their ends
 * hand on to it, a subreaper, until none is left. */
static void end_all_children(void) {
  int quiet = 0;
  for (;;) {
    const int found = kill_children_of(getpid());
    pid_t reaped;
    while ((reaped = waitpid(-1, NULL, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) {
      return;
    }
    if (found == 0 && ++quiet > 200) {
      return; /* children /proc does not show: none this process can end */
    }
    if (found == 0) {
      const struct timespec moment = {0, 5 * 1000 * 1000};
      (void)nanosleep(&moment, NULL);
    }
  }
}

static void write_file(const char *path, const char *text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (write(fd, text, strlen(text)) < 0) {
      close(fd);
      return;
    }
    close(fd);
  }
}

/* Closes every descriptor from `first` on but `keep`. */
static void close_all_but(int first, int keep) {
  int fd;
  if ((first >= keep || close_range((unsigned)first, (unsigned)keep - 1, 0) == 0) &&
      close_range((unsigned)keep + 1, ~0U, 0) == 0) {
    return;
  }
  for (fd = first; fd < 65536; ++fd) { /* a kernel before close_range */
    if (fd != keep) {
      (void)close(fd);
    }
  }
}

/* How the supervisor and its child end: as _exit does, but not declared as
 * never returning, which a sanitizer's build would take for a return from
 * a stack it does not know (the supervisor's own). */
static void leave(int status) { (void)syscall(SYS_exit_group, status); }

/* What the supervisor exits with where it cannot give its verdict, for a
 * person who traces it: the tool reads the verdict pipe, and takes a
 * supervisor that ended without writing to it as ended by the case. */
enum supervisor_exit {
  kSupervised = 0,
  kToolWentFirst = 111, /* the tool went before the supervisor could watch it */
  kNoFork = 112,
  kToolEnded = 113, /* ended with the tool, the case killed */
  kNoVerdict = 114, /* the verdict could not be written */
  kNoStartPipe = 115,
  kNotExecuted = 127, /* the child's, where its program could not be started */
};

/* The supervisor takes charge: it dies with the tool, in a namespace its ids
 * are its own, and SIGCHLD and SIGTERM wait for it in `waited`. */
static void take_charge(const struct supervision *s, sigset_t *waited) {
  struct pollfd life;
  /* In a namespace the kernel kills its first process when this process
   * goes, and everything in the namespace with it; under a subreaper the
   * supervisor ends what the child left itself, on SIGTERM. */
#if defined(__linux__)
  (void)prctl(PR_SET_PDEATHSIG, s->namespaced ? SIGKILL : SIGTERM);
  if (!s->namespaced) {
    (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
#endif
  life.fd = s->life;
  life.events = POLLIN;
  if (poll(&life, 1, 0) > 0) {
    leave(kToolWentFirst); /* it went before the signal above was set */
  }
  if (s->user_namespace) {
    /* Its own ids, seen the same inside: no one becomes anyone else. */
    char map[64];
    write_file("/proc/self/setgroups", "deny");
    (void)snprintf(map, sizeof map, "%u %u 1", s->outer_uid, s->outer_uid);
    write_file("/proc/self/uid_map", map);
    (void)snprintf(map, sizeof map, "%u %u 1", s->outer_gid, s->outer_gid);
    write_file("/proc/self/gid_map", map);
  }
  sigemptyset(waited);
  sigaddset(waited, SIGCHLD);
  sigaddset(waited, SIGTERM);
  (void)sigprocmask(SIG_BLOCK, waited, NULL);
}

/* The child, after the fork: a session of its own, so that what it signals
 * as a group is its own; its descriptors; everything else as a new process
 * has it, its signals at their defaults. Where its program cannot be
 * started, its errno goes on `started`. */
static void become_case(const struct supervision *s, int started) {
  sigset_t none;
  int error;
  int i;
  (void)setsid();
#if defined(__linux__)
  (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (dup2(s->input, 0) < 0 || dup2(s->output, 1) < 0 || dup2(s->errors, 2) < 0 ||
      (s->channel >= 0 && dup2(s->channel, 3) < 0)) {
    leave(kNotExecuted);
  }
  /* Those it is given, and nothing else of this process's. */
  for (i = 0; i <= 3; ++i) {
    (void)fcntl(i, F_SETFD, 0);
  }
  close_all_but(s->channel >= 0 ? 4 : 3, started);
  for (i = 1; i < NSIG; ++i) {
    (void)signal(i, SIG_DFL);
  }
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, NULL);
  /* The lists are not changed: exec's prototype merely predates const. */
  (void)execvpe(s->argv[0], (char *const *)s->argv, (char *const *)s->environment);
  error = errno;
  if (write(started, &error, sizeof error) != (ssize_t)sizeof error) {
    /* Then the supervisor sees it exit 127, which says the same. */
  }
  leave(kNotExecuted);
}

/* Writes `verdict` for the tool, and exits. */
static void report(const struct supervision *s, const struct verdict *verdict) {
  if (write(s->verdict, verdict, sizeof *verdict) != (ssize_t)sizeof *verdict) {
    leave(kNoVerdict);
  }
  leave(kSupervised);
}

/* Starts the case's child; where its program cannot be started, reports
 * that, and exits. A program that cannot be started says so on a pipe,
 * which a started one closes as it starts. */
static pid_t start_case(const struct supervision *s) {
  struct verdict verdict = {kNotStarted, 0};
  int started[2];
  pid_t child;
  if (pipe2(started, O_CLOEXEC) != 0) {
    leave(kNoStartPipe);
  }
  child = fork();
  if (child == 0) {
    become_case(s, started[1]);
  }
  if (child < 0) {
    leave(kNoFork);
  }
  close(started[1]);
  if (read(started[0], &verdict.code, sizeof verdict.code) == (ssize_t)sizeof verdict.code) {
    (void)waitpid(child, NULL, 0);
    report(s, &verdict);
  }
  close(started[0]);
  return child;
}

/* PID 1's part (or the subreaper's): reaps every process that ends until
 * the case's child has, whose end is the verdict; the tool's SIGTERM, or
 * its death, ends the case early, and the supervisor with it. */
static struct verdict reap(const struct supervision *s, pid_t child, const sigset_t *waited) {
  struct verdict verdict = {QELT_EXITED, 0};
  for (;;) {
    siginfo_t info;
    const int signal_number = sigwaitinfo(waited, &info);
    if (signal_number == SIGTERM) {
      /* A SIGTERM the case sends is not obeyed. */
      if (info.si_pid == s->tool || info.si_pid == 0) {
        (void)kill(-child, SIGKILL);
        end_all_children();
        leave(kToolEnded);
      }
    } else if (signal_number == SIGCHLD) {
      pid_t reaped;
      int status = 0;
      int done = 0;
      while ((reaped = waitpid(-1, &status, WNOHANG)) > 0) {
        if (reaped == child) {
          done = 1;
          verdict.ending = WIFEXITED(status) ? QELT_EXITED : QELT_SIGNALLED;
          verdict.code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
        }
      }
      if (done) {
        return verdict;
      }
    }
  }
}

/* The supervisor, in a process of its own: starts the child, and when it
 * has ended (or this process has), ends everything else, reports and
 * exits. */
static int supervise(void *argument) {
  const struct supervision *s = (const struct supervision *)argument;
  sigset_t waited;
  struct verdict verdict;
  pid_t child;
  take_charge(s, &waited);
  child = start_case(s);
  verdict = reap(s, child, &waited);
  /* The child has gone: what it started goes too. As a namespace's first
   * process, kill(-1) reaches every other process in it. */
  if (s->namespaced) {
    (void)kill(-1, SIGKILL);
  } else {
    (void)kill(-child, SIGKILL);
  }
  end_all_children();
  report(s, &verdict);
  return 0;
}

/* The supervisor's own stack: it runs in a copy of this process's memory,
 * so this one is never touched by both. */
static char supervisor_stack[64 * 1024] __attribute__((aligned(16)));

/* Whether this system lets a process take the namespaces `flags` name: 0,
 * or the kernel's refusal. Asked of a forked child, which takes them with
 * unshare and exits, rather than learnt from a refused clone: valgrind
 * crashes soon after a refused clone with a stack of the caller's, and the
 * tool then runs under it where namespaces are refused. */
static int namespaces_refused(int flags) {
  int status;
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(unshare(flags) == 0 ? 0 : errno);
  }
  if (pid < 0) {
    return errno;
  }
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
}

/* Starts the supervisor, in the containment this system allows: tried at
 * the first spawn, and kept. */
static pid_t start_supervisor(struct supervision *s) {
  static const struct {
    enum containment kind;
    int flags;
  } tries[] = {{kNamespace, CLONE_NEWPID}, {kUserNamespace, CLONE_NEWUSER | CLONE_NEWPID}};
  char *const top = supervisor_stack + sizeof supervisor_stack;
  size_t i;
  pid_t pid;
  if (containment != kSubreaper) {
    int refusal = 0;
    for (i = 0; i < sizeof tries / sizeof tries[0]; ++i) {
      /* Only root may have a PID namespace without a user namespace. */
      const int fits = containment == kUnknown ? tries[i].kind != kNamespace || geteuid() == 0
                                               : containment == tries[i].kind;
      if (!fits) {
        continue;
      }
      if (containment == kUnknown) {
        refusal = namespaces_refused(tries[i].flags);
        if (refusal != 0) {
          continue;
        }
      }
      s->namespaced = 1;
      s->user_namespace = tries[i].kind == kUserNamespace;
      pid = clone(supervise, top, tries[i].flags | SIGCHLD, s);
      if (pid > 0) {
        containment = tries[i].kind;
        return pid;
      }
      if (containment != kUnknown) {
        return -1; /* it worked before: no refusal, a failure */
      }
      refusal = errno;
    }
    containment = kSubreaper;
    (void)snprintf(containment_text, sizeof containment_text,
                   "a subreaper for each case (no PID namespace here: %s)", strerror(refusal));
  }
#if defined(__linux__)
  (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  s->namespaced = 0;
  s->user_namespace = 0;
  pid = fork();
  if (pid == 0) {
    (void)supervise(s);
  }
  return pid;
}

const char *qelt_containment(void) {
  switch (containment) {
  case kNamespace:
    return "a PID namespace for each case";
  case kUserNamespace:
    return "a PID namespace for each case, in a user namespace";
  case kSubreaper:
    return containment_text;
  default:
    return "none yet";
  }
}

/* Reads what is there of `fd` into `text`; at its end, closes it. Returns
 * -1 when there is no memory for it. */
static int drain(int *fd, struct qelt_text *text) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = *fd >= 0 ? read(*fd, chunk, sizeof chunk) : 0;
    if (n > 0) {
      if (qelt_text_append(text, chunk, (size_t)n) != 0) {
        return -1;
      }
      if (text->length > QELT_OUTPUT_LIMIT) {
        return 0;
      }
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      if (*fd >= 0) {
        close(*fd);
      }
      *fd = -1;
    }
    return 0;
  }
}

static void close_all(int *fds, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i) {
    if (fds[i] >= 0) {
      close(fds[i]);
      fds[i] = -1;
    }
  }
}

/* A spawn's pipes, each the read end then the write end, -1 where not
 * held, all closed in one place however the spawn ends; and its
 * supervisor. */
enum { kInput, kOutput, kChannel, kVerdict, kLife, kPipes };
struct spawning {
  int ends[kPipes][2];
  pid_t supervisor;
  int exited; /* the supervisor has been waited for */
  int status; /* its status, as waitpid gave it */
};

/* The pipes, and the channel's line first on the child's input. */
static int open_pipes(const struct qelt_spawn_request *spawn, struct spawning *sp) {
  const int channel = (spawn->flags & QELT_SPAWN_CHANNEL) != 0;
  int i;
  /* A process started with a standard descriptor closed would hand it to
   * the first pipe, and the child would have its output as its input. */
  for (i = 0; i < 3; ++i) {
    if (fcntl(i, F_GETFD) < 0 && open("/dev/null", O_RDWR) != i) {
      return 0;
    }
  }
  for (i = 0; i < kPipes; ++i) {
    if ((i != kChannel || channel) && pipe2(sp->ends[i], O_CLOEXEC) != 0) {
      return 0;
    }
  }
  /* A child of a process that ignores SIGCHLD is never waited for. */
  (void)signal(SIGCHLD, SIG_DFL);
  if (channel) {
    char line[128];
    const int n = snprintf(line, sizeof line, "%s 3\n", spawn->token);
    if (n <= 0 || write(sp->ends[kInput][1], line, (size_t)n) != n) {
      return 0;
    }
  }
  close(sp->ends[kInput][1]);
  sp->ends[kInput][1] = -1;
  return 1;
}

/* Starts the supervisor on the child's ends of the pipes, which are then
 * its own, not this process's. */
static int start(const struct qelt_spawn_request *spawn, struct spawning *sp) {
  const int channel = (spawn->flags & QELT_SPAWN_CHANNEL) != 0;
  struct supervision s;
  sigset_t ending;
  sigset_t before;
  memset(&s, 0, sizeof s);
  s.argv = spawn->argv;
  s.environment = spawn->environment;
  s.input = sp->ends[kInput][0];
  s.output = sp->ends[kOutput][1];
  s.errors = (spawn->flags & QELT_SPAWN_STDERR) ? sp->ends[kOutput][1] : 2;
  s.channel = channel ? sp->ends[kChannel][1] : -1;
  s.verdict = sp->ends[kVerdict][1];
  s.life = sp->ends[kLife][0];
  s.tool = getpid();
  s.outer_uid = (unsigned)getuid();
  s.outer_gid = (unsigned)getgid();
  end_children_with_this_process();
  /* The signals that end this process wait until the supervisor is known to
   * their handler: one that came between its start and then would leave it
   * running. */
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigaddset(&ending, SIGQUIT);
  (void)sigprocmask(SIG_BLOCK, &ending, &before);
  sp->supervisor = start_supervisor(&s);
  if (sp->supervisor > 0) {
    running = (sig_atomic_t)sp->supervisor;
  }
  (void)sigprocmask(SIG_SETMASK, &before, NULL);
  close_all(&sp->ends[kInput][0], 1);
  close_all(&sp->ends[kOutput][1], 1);
  close_all(&sp->ends[kVerdict][1], 1);
  close_all(&sp->ends[kLife][0], 1);
  close_all(&sp->ends[kChannel][1], 1);
  return sp->supervisor > 0;
}

/* Whether the supervisor has gone, waited for; a supervisor stopped by the
 * case can watch no more, which ends the case. */
static int supervisor_gone(struct spawning *sp, struct qelt_child *child, int *stopped) {
  if (waitpid(sp->supervisor, &sp->status, WNOHANG | WUNTRACED) != sp->supervisor) {
    return 0;
  }
  if (WIFSTOPPED(sp->status)) {
    child->ending = QELT_PARENT_ENDED;
    child->code = (unsigned long)WSTOPSIG(sp->status);
    *stopped = 1;
    return 0;
  }
  sp->exited = 1;
  /* Under a subreaper what the case orphaned is this process's now. */
  if (containment == kSubreaper) {
    end_all_children();
  }
  return 1;
}

/* Reads the child's output and channel until the supervisor has gone and
 * everything it held has been read (the end of what the child prints is
 * not its end), or the case floods or passes its deadline; a supervisor
 * still there then is killed. The verdict pipe's end wakes this process
 * as the supervisor goes; between, it looks every 20 ms, for a supervisor
 * the case has stopped. */
static void watch(const struct qelt_spawn_request *spawn, struct spawning *sp,
                  struct qelt_text *out, struct qelt_text *report, struct qelt_child *child,
                  int *lost) {
  int *const reading[2] = {&sp->ends[kOutput][0], &sp->ends[kChannel][0]};
  const long deadline = milliseconds_now() + spawn->timeout_ms;
  int verdict_ready = 0; /* the supervisor has reported, or gone */
  int verdict_at;
  int stopped = 0;
  int i;
  for (i = 0; i < 2; ++i) {
    if (*reading[i] >= 0) {
      (void)fcntl(*reading[i], F_SETFL, fcntl(*reading[i], F_GETFL) | O_NONBLOCK);
    }
  }
  for (;;) {
    struct pollfd ready[3];
    const long left = deadline - milliseconds_now();
    nfds_t watched = 0;
    for (i = 0; i < 2; ++i) {
      if (*reading[i] >= 0) {
        ready[watched].fd = *reading[i];
        ready[watched].events = POLLIN;
        ++watched;
      }
    }
    if (spawn->timeout_ms > 0 && left <= 0) {
      child->ending = sp->exited ? child->ending : QELT_TIMED_OUT;
      break;
    }
    if (sp->exited && watched == 0) {
      break;
    }
    verdict_at = -1;
    if (!sp->exited && !verdict_ready) {
      verdict_at = (int)watched++;
      ready[verdict_at].fd = sp->ends[kVerdict][0];
      ready[verdict_at].events = POLLIN;
    }
    (void)poll(ready, watched,
               spawn->timeout_ms > 0 && left < 20 ? (int)(left > 0 ? left : 0) : 20);
    verdict_ready = verdict_ready || (verdict_at >= 0 && ready[verdict_at].revents != 0);
    if (drain(reading[0], out) != 0 || drain(reading[1], report) != 0) {
      *lost = 1;
      break;
    }
    if (out->length + report->length > QELT_OUTPUT_LIMIT) {
      child->ending = QELT_FLOODED;
      break;
    }
    if (!sp->exited && !supervisor_gone(sp, child, &stopped) && stopped) {
      break;
    }
  }
  if (!sp->exited) {
    (void)kill(sp->supervisor, SIGKILL);
    (void)waitpid(sp->supervisor, &sp->status, 0);
    if (containment == kSubreaper) {
      end_all_children();
    }
  }
}

/* The supervisor's verdict, for a child that ran: how it ended; 0 where
 * its program could not be started, with errno saying why. */
static int take_verdict(struct spawning *sp, struct qelt_child *child) {
  struct verdict verdict;
  const int reported =
      read(sp->ends[kVerdict][0], &verdict, sizeof verdict) == (ssize_t)sizeof verdict;
  if (reported && verdict.ending == kNotStarted) {
    errno = verdict.code;
    return 0;
  }
  if (reported) {
    child->ending = (enum qelt_ending)verdict.ending;
    child->code = (unsigned long)verdict.code;
  } else {
    /* The supervisor ended before its report: only the case could. */
    child->ending = QELT_PARENT_ENDED;
    child->code = (unsigned long)(WIFSIGNALED(sp->status) ? WTERMSIG(sp->status) : 0);
  }
  return 1;
}

int qelt_spawn(const struct qelt_spawn_request *spawn, struct qelt_child *child) {
  struct qelt_text out = {NULL, 0, 0};
  struct qelt_text report = {NULL, 0, 0};
  struct spawning sp;
  int lost = 0;
  int started = 1;
  memset(child, 0, sizeof *child);
  memset(&sp, 0, sizeof sp);
  memset(sp.ends, -1, sizeof sp.ends);
  if (!open_pipes(spawn, &sp) || !start(spawn, &sp)) {
    close_all(&sp.ends[0][0], 2 * kPipes);
    return QELT_SPAWN_FAILED;
  }
  watch(spawn, &sp, &out, &report, child, &lost);
  running = 0;
  if (child->ending == QELT_EXITED && sp.exited) {
    started = take_verdict(&sp, child);
  }
  if (!started) {
    const int error = errno;
    close_all(&sp.ends[0][0], 2 * kPipes);
    free(out.data);
    free(report.data);
    errno = error;
    return QELT_SPAWN_FAILED;
  }
  close_all(&sp.ends[0][0], 2 * kPipes);
  return qelt_hand_over(&out, &report, (spawn->flags & QELT_SPAWN_CHANNEL) != 0, lost, child);
}

size_t qelt_program_path(char *path, size_t room) {
  const ssize_t n = room > 0 ? readlink("/proc/self/exe", path, room - 1) : -1;
  if (n <= 0 || (size_t)n >= room - 1) {
    return 0;
  }
  path[n] = '\0';
  return (size_t)n;
}
