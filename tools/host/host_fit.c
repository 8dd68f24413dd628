/* SPDX-FileCopyrightText: 2026 The qelt_conf authors
 * SPDX-License-Identifier: MIT */
/* Whether a host and a module fit, from what their files say (see
 * host_fit.h). */
#include "host_fit.h"

#include "elf_file.h"
#include "pe_file.h"

#include <stdio.h>

const char *host_convention_name(enum host_convention convention) {
  static const char *const names[] = {"one convention", "cdecl", "stdcall", "?"};
  return names[convention];
}

const char *host_machine_name(enum host_format format, unsigned machine) {
  return format == HOST_PE ? pe_machine_name(machine) : elf_machine_name(machine);
}

/* The convention the host's calls use, with `sure` where a cleanup was
 * seen; unknown with the reason in `why`. */
static enum host_convention convention_of(const struct host_facts *h, int *sure, char *why,
                                          size_t room) {
  const unsigned plain = h->sites - h->caller_pops - h->callee_popped;
  *sure = 0;
  if (h->format != HOST_PE || h->machine != PE_MACHINE_X86) {
    *sure = 1;
    return HOST_ONE_CONVENTION;
  }
  if (h->caller_pops > 0 && h->callee_popped > 0) {
    (void)snprintf(why, room, "its call sites disagree: %u pop the arguments, %u re-reserve them",
                   h->caller_pops, h->callee_popped);
    return HOST_CONVENTION_UNKNOWN;
  }
  if (h->caller_pops > 0) {
    *sure = 1;
    (void)snprintf(why, room, "%u of %u call %s 12 bytes of arguments after the call",
                   h->caller_pops, h->sites, h->sites == 1 ? "site pops" : "sites pop");
    return HOST_CDECL;
  }
  if (h->callee_popped > 0) {
    *sure = 1;
    (void)snprintf(why, room, "%u of %u call %s 12 bytes after the call", h->callee_popped,
                   h->sites, h->sites == 1 ? "site re-reserves" : "sites re-reserve");
    return HOST_STDCALL;
  }
  if (h->sites == 0) {
    (void)snprintf(why, room, "%s",
                   h->unfollowed > 0 ? "its calls through the pointer cannot be followed"
                                     : "no call site was found");
    return HOST_CONVENTION_UNKNOWN;
  }
  /* No cleanup seen, which proves nothing: how the program calls Windows'
   * own functions, which are stdcall, tells its style. */
  if (h->api_rereserved > 0 && h->api_rereserved * 2 >= h->api_sites) {
    (void)snprintf(why, room,
                   "no cleanup after %u call %s, where %u of %u calls to Windows' stdcall "
                   "functions re-reserve their arguments",
                   plain, plain == 1 ? "site" : "sites", h->api_rereserved, h->api_sites);
    return HOST_CDECL;
  }
  if (h->api_sites > 0 && h->api_rereserved == 0) {
    (void)snprintf(why, room,
                   "no cleanup after %u call %s, in a program that pushes its arguments, as "
                   "a stdcall call needs none",
                   plain, plain == 1 ? "site" : "sites");
    return HOST_STDCALL;
  }
  (void)snprintf(why, room,
                 "no cleanup after %u call %s, and no calls of a known convention to compare",
                 plain, plain == 1 ? "site" : "sites");
  return HOST_CONVENTION_UNKNOWN;
}

void host_calls_judge(const struct host_facts *host, struct host_calls *calls) {
  calls->why[0] = '\0';
  calls->convention = convention_of(host, &calls->sure, calls->why, sizeof calls->why);
}

/* The rules in the order a deployer mends them: the file, the machine, the
 * export, the version, then the convention, which only the two together
 * show. */
enum fit_verdict judge_fit(const struct host_facts *h, const struct module_facts *m, char *reason,
                           size_t room) {
  struct host_calls calls;
  host_calls_judge(h, &calls);
  reason[0] = '\0';
  if (m->format != h->format) {
    (void)snprintf(reason, room, "%s",
                   m->format == HOST_PE
                       ? "the module is a Windows DLL, the host an ELF program"
                       : "the module is an ELF library, the host a Windows program");
    return FIT_DOES_NOT_FIT;
  }
  if (m->machine != h->machine || m->wide != h->wide) {
    (void)snprintf(reason, room, "the module is for %s, the host for %s",
                   host_machine_name(m->format, m->machine),
                   host_machine_name(h->format, h->machine));
    return FIT_DOES_NOT_FIT;
  }
  if (!m->by_name && !(h->by_ordinal && m->ordinal_is_named)) {
    (void)snprintf(reason, room, "the module does not export qelt_GetKeyValue");
    return FIT_DOES_NOT_FIT;
  }
  if (h->by_ordinal && !m->ordinal_is_named) {
    (void)snprintf(reason, room, "the host %s ordinal 100, which the module gives to %s",
                   h->binding == HOST_LOADS_AT_RUN ? "asks GetProcAddress for" : "imports by",
                   m->ordinal_name[0] ? m->ordinal_name : "no function");
    return FIT_DOES_NOT_FIT;
  }
  if (h->format == HOST_ELF && !m->defines_version) {
    (void)snprintf(reason, room, "the host needs version %s, which the module lacks",
                   h->needed_version);
    return FIT_DOES_NOT_FIT;
  }
  if (calls.convention == HOST_CONVENTION_UNKNOWN) {
    /* Where the file is damaged, the code the calls lie in may be what is
     * missing. */
    (void)snprintf(reason, room, "the convention of the host's calls: %s%s%s", calls.why,
                   h->damage != NULL ? "; the file is damaged: " : "",
                   h->damage != NULL ? h->damage : "");
    return FIT_CANNOT_TELL;
  }
  if (calls.convention != HOST_ONE_CONVENTION && m->convention == HOST_CONVENTION_UNKNOWN) {
    (void)snprintf(reason, room, "the module's convention: its code does not show it");
    return FIT_CANNOT_TELL;
  }
  if (calls.convention != HOST_ONE_CONVENTION && m->convention != calls.convention) {
    (void)snprintf(reason, room,
                   "the host calls %s (%s%s), the module is %s: the stack is left 12 bytes off "
                   "at each call; take the %s build",
                   host_convention_name(calls.convention), calls.sure ? "" : "likely: ", calls.why,
                   m->from_resource
                       ? (m->convention == HOST_CDECL ? "the cdecl build" : "the stdcall build")
                       : host_convention_name(m->convention),
                   host_convention_name(calls.convention));
    return FIT_DOES_NOT_FIT;
  }
  return FIT_FITS;
}
