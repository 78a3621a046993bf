// A server that restarts ends its process and starts a new one with "-restart" in a Wine session of its own:
// the tests find it by its command line, which names their display, and stop it by its id.
#pragma once
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "quillon_server.h"

namespace quillon_test {

// True when the process is gone or has ended and waits to be reaped.
inline bool HasEnded(pid_t pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// The restarted quillon32.exe of the display (":N"), or -1.
inline pid_t FindRestartedServer(int display) {
  std::string name = ":" + std::to_string(display);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = ReadAll(entry.path().string() + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    std::istringstream words(command);
    bool isServer = false, restarted = false, onDisplay = false;
    for (std::string word; words >> word;) {
      isServer |= word.size() >= 13 && word.compare(word.size() - 13, 13, "quillon32.exe") == 0;
      restarted |= word == "-restart";
      onDisplay |= word == name;
    }
    if (isServer && restarted && onDisplay) return static_cast<pid_t>(std::atoi(id.c_str()));
  }
  return -1;
}

// Waits (up to ms) for the restarted server of the display; -1 when none came.
inline pid_t WaitForRestartedServer(int display, int ms) {
  pid_t found = -1;
  for (int waited = 0; waited < ms && (found = FindRestartedServer(display)) <= 0; waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return found;
}

// Ends a restarted server (by its id) and forgets it.
inline void StopRestartedServer(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  for (int waited = 0; waited < 3000 && kill(*pid, 0) == 0; waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (kill(*pid, 0) == 0) kill(*pid, SIGKILL);
  *pid = -1;
}

}  // namespace quillon_test
