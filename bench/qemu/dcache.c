/* A model of a level-1 data cache under qemu-user, by default the board's
 * (ARM1176: 16 KB, 4 ways, 32-byte lines): least recently used replacement, a
 * load that misses brings its line in, a store that misses does not (write
 * through, no allocation on a write miss); any hit makes its line the most
 * recent. Each access counts at the line of its first byte. At exit it prints
 * "dcache loads L stores S loadmiss LM storemiss SM". Arguments: size=BYTES,
 * ways=N, line=BYTES (powers of two), and prof=FILE, which writes "ADDRESS
 * LOADMISSES" (hex, decimal) for each instruction whose loads missed, a line per
 * translation of it: the instruction counter's form, so that one tool charges
 * either to functions. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin.h"

PLUGIN_EXPORT int qemu_plugin_version = 1;

/* One instruction's load misses, for the profile. */
typedef struct Site {
  uint64_t address, misses;
  struct Site* next;
} Site;

static unsigned ways = 4, lineBytes = 32, sets;
/* Per set, the lines it holds (line number + 1, 0 for none), most recent first. */
static uint64_t* held;
static unsigned long long loads, stores, loadMisses, storeMisses;
static Site* sites;
static const char* profile;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void Accessed(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t address, void* data) {
  (void)vcpu;
  const uint64_t line = address / lineBytes + 1;
  uint64_t* set = held + (size_t)(line % sets) * ways;
  const bool store = qemu_plugin_mem_is_store(info);
  pthread_mutex_lock(&lock);
  unsigned at = 0;
  while (at < ways && set[at] != line) at++;
  const bool miss = at == ways;
  if (store) {
    stores++;
    storeMisses += miss;
  } else {
    loads++;
    loadMisses += miss;
    if (data) ((Site*)data)->misses += miss;
  }
  if (!miss || !store) {
    /* To the front: the hit line, or the loaded one in place of the least recent. */
    if (miss) at = ways - 1;
    memmove(set + 1, set, at * sizeof *set);
    set[0] = line;
  }
  pthread_mutex_unlock(&lock);
}

static void Translated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  const size_t n = qemu_plugin_tb_n_insns(tb);
  for (size_t i = 0; i < n; i++) {
    struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    Site* site = NULL;
    if (profile) {
      site = calloc(1, sizeof *site);
      if (!site) abort();
      site->address = qemu_plugin_insn_vaddr(insn);
      pthread_mutex_lock(&lock);
      site->next = sites;
      sites = site;
      pthread_mutex_unlock(&lock);
    }
    qemu_plugin_register_vcpu_mem_cb(insn, Accessed, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW,
                                     site);
  }
}

static void Exited(qemu_plugin_id_t id, void* data) {
  (void)id, (void)data;
  pthread_mutex_lock(&lock);
  char text[200];
  snprintf(text, sizeof text, "dcache loads %llu stores %llu loadmiss %llu storemiss %llu\n", loads,
           stores, loadMisses, storeMisses);
  qemu_plugin_outs(text);
  FILE* f = profile ? fopen(profile, "w") : NULL;
  if (profile && !f) qemu_plugin_outs("dcache: cannot write the profile\n");
  for (Site* s = f ? sites : NULL; s; s = s->next)
    if (s->misses)
      fprintf(f, "%llx %llu\n", (unsigned long long)s->address, (unsigned long long)s->misses);
  if (f) fclose(f);
  pthread_mutex_unlock(&lock);
}

static bool PowerOfTwo(unsigned long v) {
  return v != 0 && (v & (v - 1)) == 0;
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                      char** argv) {
  (void)info;
  unsigned long size = 16384;
  for (int i = 0; i < argc; i++) {
    const char* a = argv[i];
    if (strncmp(a, "size=", 5) == 0) {
      size = strtoul(a + 5, NULL, 10);
    } else if (strncmp(a, "ways=", 5) == 0) {
      ways = (unsigned)strtoul(a + 5, NULL, 10);
    } else if (strncmp(a, "line=", 5) == 0) {
      lineBytes = (unsigned)strtoul(a + 5, NULL, 10);
    } else if (strncmp(a, "prof=", 5) == 0) {
      profile = a + 5;
    } else {
      fprintf(stderr, "dcache: unknown argument %s\n", a);
      return -1;
    }
  }
  if (!PowerOfTwo(size) || !PowerOfTwo(ways) || !PowerOfTwo(lineBytes) ||
      size < (unsigned long)ways * lineBytes) {
    fprintf(stderr,
            "dcache: size, ways and line must be powers of two, size at least ways * line\n");
    return -1;
  }
  sets = (unsigned)(size / lineBytes / ways);
  held = calloc((size_t)sets * ways, sizeof *held);
  if (!held) return -1;
  qemu_plugin_register_vcpu_tb_trans_cb(id, Translated);
  qemu_plugin_register_atexit_cb(id, Exited, NULL);
  return 0;
}
