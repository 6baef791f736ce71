// tierling-file-holder PATH share|exclusive|lock: a board program of another
// kind, for the end-to-end runs on Windows. Opens PATH for reading and
// writing, as a node of the board would (share: letting others read and
// write it too), or for itself alone (exclusive), or shared and with the
// whole file locked by LockFileEx (lock). Writes "held" on standard output
// once it holds the file, and keeps it until its standard input ends.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tierling-file-holder PATH share|exclusive|lock\n");
    return 2;
  }
  const std::string how = argv[2];
  const DWORD sharing =
      how == "exclusive" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "tierling-file-holder: cannot open %s: error %lu\n", argv[1],
                 GetLastError());
    return 1;
  }
  if (how == "lock") {
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
      std::fprintf(stderr, "tierling-file-holder: cannot lock %s: error %lu\n", argv[1],
                   GetLastError());
      return 1;
    }
  }
  std::printf("held\n");
  std::fflush(stdout);
  char rest[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &got, nullptr) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
