// 16-bit task handles: each thread that asks becomes a task, so that records can be owned per task and a
// task's queue reached by its handle.
#include "ut16.h"

#include <mutex>
#include <vector>

namespace {

struct TaskTable {
  std::mutex lock;
  std::vector<DWORD> threads;  // index i is task handle TaskBase + 8 * i
};

constexpr WORD TaskBase = 0x0100;

TaskTable& Tasks() {
  static TaskTable tasks;
  return tasks;
}

}  // namespace

extern "C" WORD WINAPI GetCurrentTask16(void) {
  TaskTable& tasks = Tasks();
  DWORD thread = GetCurrentThreadId();
  std::lock_guard<std::mutex> hold(tasks.lock);
  for (size_t i = 0; i < tasks.threads.size(); ++i)
    if (tasks.threads[i] == thread) return WORD(TaskBase + 8 * i);
  if (tasks.threads.size() >= (0x10000 - TaskBase) / 8) return 0;
  tasks.threads.push_back(thread);
  return WORD(TaskBase + 8 * (tasks.threads.size() - 1));
}

extern "C" DWORD WINAPI Task16ThreadId(WORD task) {
  if (task < TaskBase || (task - TaskBase) % 8) return 0;
  TaskTable& tasks = Tasks();
  std::lock_guard<std::mutex> hold(tasks.lock);
  size_t index = (task - TaskBase) / 8;
  return index < tasks.threads.size() ? tasks.threads[index] : 0;
}

extern "C" BOOL WINAPI PostAppMessage16(WORD task, WORD message, WORD wParam, DWORD lParam) {
  DWORD thread = Task16ThreadId(task);
  return thread && PostThreadMessageA(thread, message, wParam, lParam);
}
