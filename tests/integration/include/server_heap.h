// The server heap of a running quillon32.exe, read from outside through /proc/PID/mem (Wine runs the Windows
// process as a Linux one of the same user): how much is used, and the largest free stretch, which bounds the
// largest block the server can still hand out.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quillon_test {

struct ServerHeapFigures {
  bool found = false;
  uint64_t usedBytes = 0;
  uint32_t usedBlocks = 0;
  uint64_t freeBytes = 0;
  uint32_t freeBlocks = 0;          // as the headers lie, before any merge
  uint64_t largestFreeStretch = 0;  // adjacent free blocks together, whatever their committed bits
  uint64_t largestFreeBlock = 0;    // the largest the allocator can see: free neighbours of one commit state
  uint64_t untouchedTail = 0;       // free bytes behind the last block in use
  std::string Describe() const;
};

// Looks for the heap's region (a 64 KB aligned base whose first header chain ends in the end marker 16 MB
// further on) among the process's mappings and walks its headers.
ServerHeapFigures ReadServerHeap(pid_t pid);

}  // namespace quillon_test
