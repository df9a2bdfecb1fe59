/* Counts the guest instructions a program executes under qemu-user: at exit it
 * prints "insns N". Each translated block keeps its length and how often it ran
 * (one atomic add a run, as the program's threads run blocks at once); the total
 * is their sum of products. With prof=FILE it also writes "ADDRESS COUNT" (hex,
 * decimal) for each instruction of every block that ran, a line per block and
 * instruction, so an address that two blocks hold appears twice. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin.h"

PLUGIN_EXPORT int qemu_plugin_version = 1;

typedef struct Block {
  uint64_t runs;
  size_t length;
  uint64_t* addresses; /* with prof= only */
  struct Block* next;
} Block;

static Block* blocks;
static pthread_mutex_t blocksLock = PTHREAD_MUTEX_INITIALIZER;
static const char* profile;

static void Ran(unsigned int vcpu, void* data) {
  (void)vcpu;
  __atomic_fetch_add(&((Block*)data)->runs, 1, __ATOMIC_RELAXED);
}

static void Translated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  Block* b = calloc(1, sizeof *b);
  if (!b) abort();
  b->length = qemu_plugin_tb_n_insns(tb);
  if (profile) {
    b->addresses = malloc(b->length * sizeof *b->addresses);
    if (!b->addresses) abort();
    for (size_t i = 0; i < b->length; i++)
      b->addresses[i] = qemu_plugin_insn_vaddr(qemu_plugin_tb_get_insn(tb, i));
  }
  pthread_mutex_lock(&blocksLock);
  b->next = blocks;
  blocks = b;
  pthread_mutex_unlock(&blocksLock);
  qemu_plugin_register_vcpu_tb_exec_cb(tb, Ran, QEMU_PLUGIN_CB_NO_REGS, b);
}

static void Exited(qemu_plugin_id_t id, void* data) {
  (void)id, (void)data;
  unsigned long long total = 0;
  pthread_mutex_lock(&blocksLock);
  for (Block* b = blocks; b; b = b->next)
    total += __atomic_load_n(&b->runs, __ATOMIC_RELAXED) * b->length;
  char line[64];
  snprintf(line, sizeof line, "insns %llu\n", total);
  qemu_plugin_outs(line);
  FILE* f = profile ? fopen(profile, "w") : NULL;
  if (profile && !f) qemu_plugin_outs("insn: cannot write the profile\n");
  for (Block* b = f ? blocks : NULL; b; b = b->next) {
    const unsigned long long runs = __atomic_load_n(&b->runs, __ATOMIC_RELAXED);
    if (runs == 0) continue;
    for (size_t i = 0; i < b->length; i++)
      fprintf(f, "%llx %llu\n", (unsigned long long)b->addresses[i], runs);
  }
  if (f) fclose(f);
  pthread_mutex_unlock(&blocksLock);
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                      char** argv) {
  (void)info;
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], "prof=", 5) == 0) {
      profile = argv[i] + 5;
    } else {
      fprintf(stderr, "insn: unknown argument %s\n", argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, Translated);
  qemu_plugin_register_atexit_cb(id, Exited, NULL);
  return 0;
}
