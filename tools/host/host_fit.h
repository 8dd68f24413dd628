/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Whether a host and a module fit, decided from the facts their files give
 * (host_file.h) and nothing else: pure functions, which unit tests and the
 * host fuzzer drive without files, and which --host prints. */
#ifndef HOST_FIT_H
#define HOST_FIT_H

#include "host_file.h"

#include <stddef.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The verdicts, by the tool's exit status for each. */
enum fit_verdict { FIT_FITS = 0, FIT_DOES_NOT_FIT = 1, FIT_CANNOT_TELL = 3 };

/* The convention a host's calls use, as its call sites show it. */
struct host_calls {
  enum host_convention convention; /* unknown: `why` says why */
  int sure;                        /* a cleanup was seen, or the machine has one convention */
  char why[1024];                  /* what shows it, in words */
};
void host_calls_judge(const struct host_facts *host, struct host_calls *calls);

/* The verdict for `host` with `module`, and, where it is not "fits", its
 * reason in `reason`: text from the files as it stands, for the caller to
 * show safely. */
enum fit_verdict judge_fit(const struct host_facts *host, const struct module_facts *module,
                           char *reason, size_t room);

/* Names for a message. */
const char *host_convention_name(enum host_convention convention);
const char *host_machine_name(enum host_format format, unsigned machine);

#if defined(__cplusplus)
}
#endif

#endif /* HOST_FIT_H */
