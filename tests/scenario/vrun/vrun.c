/* Runs one Windows program for the scenario tests and records its full 32-bit
 * exit code, which a Linux shell would see cut to 8 bits.
 *
 *   vrun.exe <folder>
 *
 * <folder>\cmdline.txt holds the exact command line (program path first, in
 * the system code page); the exit code goes to <folder>\result.txt as
 * "0x%08X". */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static char* ReadAll(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return NULL;
  DWORD size = GetFileSize(file, NULL), got = 0;
  char* text = (char*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size + 1);
  if (text && !ReadFile(file, text, size, &got, NULL)) text[0] = 0;
  CloseHandle(file);
  return text;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: vrun.exe <folder>\n");
    return 2;
  }
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\cmdline.txt", argv[1]);
  char* line = ReadAll(path);
  if (!line) {
    fprintf(stderr, "vrun: cannot read %s\n", path);
    return 2;
  }
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "vrun: cannot start (%lu): %s\n", GetLastError(), line);
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  snprintf(path, sizeof path, "%s\\result.txt", argv[1]);
  HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  char text[16];
  int length = snprintf(text, sizeof text, "0x%08lX\n", code);
  DWORD wrote = 0;
  if (out != INVALID_HANDLE_VALUE) {
    WriteFile(out, text, (DWORD)length, &wrote, NULL);
    CloseHandle(out);
  }
  return 0;
}
