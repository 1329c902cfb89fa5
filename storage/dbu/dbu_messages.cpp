// The process-wide list of database notes, warnings and errors: at most 256
// entries in arrival order, printed and emptied after a failed schema pass.
#include <cstdio>
#include <memory>
#include <mutex>

#include "service/buffer/node_list.h"
#include "storage/dbu/dbu.h"
#include "storage/utf8_repair.h"

namespace {

struct nv_dbu_message_t : NvListNode<nv_dbu_message_t> {
  int32_t severity = 0;
  int32_t code = 0;
  char text[CDBU::kErrorMax + 1] = {};
};

constexpr int32_t kMaxMessages = 256;

std::mutex& ListLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

NvNodeList<nv_dbu_message_t>& List() {
  static auto* list = new NvNodeList<nv_dbu_message_t>();
  return *list;
}

}  // namespace

void CDBU::AddMessage(int32_t severity, int32_t code, const char* text) {
  auto* m = new nv_dbu_message_t();
  m->severity = severity;
  m->code = code;
  utf8_copy_cut(m->text, text, kErrorMax);
  std::lock_guard<std::mutex> lock(ListLock());
  NvNodeList<nv_dbu_message_t>& list = List();
  list.PushBack(m);
  while (list.Count() > kMaxMessages) delete list.Unlink(list.First());
}

int CDBU::PrintMessages() {
  std::lock_guard<std::mutex> lock(ListLock());
  NvNodeList<nv_dbu_message_t>& list = List();
  for (nv_dbu_message_t* m = list.First(); m; m = m->next) {
    const char* label = m->severity == 101 ? "Note: " : m->severity == 102 ? "Warn: " : "Error:";
    printf("%s %s [code: %d]\n", label, m->text, m->code);
  }
  fflush(stdout);
  list.Clear();
  return 0;
}

int32_t CDBU::MessageCount() {
  std::lock_guard<std::mutex> lock(ListLock());
  return List().Count();
}

const char* CDBU::NewestMessageText(const char* fallback) {
  // On the heap at first use, not in every thread's static block.
  static thread_local std::unique_ptr<char[]> newest;
  {
    std::lock_guard<std::mutex> lock(ListLock());
    const nv_dbu_message_t* last = List().Last();
    if (last && last->text[0]) {
      if (!newest) newest = std::make_unique<char[]>(kErrorMax + 1);
      utf8_copy_cut(newest.get(), last->text, kErrorMax);
      return newest.get();
    }
  }
  return fallback ? fallback : "";
}
