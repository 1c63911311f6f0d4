/* The exported functions of the interface library, as the product's other
 * components call them. On Windows the library is updlink.dll: the standard
 * calling convention (the callee removes the arguments), undecorated names
 * (updlink.def), 8-bit strings in the system code page. On the host machine
 * it is libupdlink.so with the same names. Every function returns a 32-bit
 * result: 0 success, 3 the program folder cannot be found, 4 three runs of a
 * self-updating setup without a final answer, 5 setup ended with another
 * code than "something done" or "nothing done", 7 a bad argument, 8 a buffer
 * too small, 9 no value stored, or a launch result (1 the update service
 * answered wrongly, 2 setup could not be started, 0x20000011 no setup program
 * could be made, or what the update service returned). */
#ifndef VORDA_UPDLINK_H
#define VORDA_UPDLINK_H

#include <stdint.h>

#if defined(_WIN32)
#define UPDLINK_CALL __stdcall
#else
#define UPDLINK_CALL
#endif

#if defined(VORDA_UPDLINK_BUILD) && !defined(_WIN32)
#define UPDLINK_EXPORT __attribute__((visibility("default")))
#else
#define UPDLINK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's record of an automatic update's statistics. */
typedef struct UpdateStatRecord {
  uint32_t enabled;     /* non-zero: the record is in use */
  uint32_t startTicks;  /* millisecond tick count when the update began */
  int32_t setupVersion; /* installed versions at the start, -1 unknown */
  int32_t programVersion;
  int32_t databaseVersion;
  uint32_t lastError;
} UpdateStatRecord;

/* Folder and state queries: no process is started. */
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkGimmePathToUpdlinkVpu(const char* oem, char* buffer,
                                                                  uint32_t size);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkIsRebootNeeded(const char* oem);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkGetPartVersions(const char* oem, uint32_t partType,
                                                            int32_t* latest, int32_t* installed);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkGetPartTimestamp(const char* oem, uint32_t partType,
                                                             uint32_t* time);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkGetLastCheckTime(const char* oem, uint32_t* time);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkGetInfo(const char* oem, uint32_t kind, void* value,
                                                    uint32_t* size, int32_t* valueType);

/* State writes. */
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkSetProxy(const char* oem, int32_t accessType,
                                                     const char* host, uint32_t port,
                                                     const char* user, const char* password);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkSetProxy2(const char* oem, int32_t accessType,
                                                      const char* host, uint32_t port,
                                                      const char* user, const char* password,
                                                      uint32_t ntlm);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkGetProxy(const char* oem, int32_t* accessType,
                                                     char* host, uint32_t* port, char* user,
                                                     char* password);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkGetProxy2(const char* oem, int32_t* accessType,
                                                      char* host, uint32_t* port, char* user,
                                                      char* password, uint32_t* ntlm);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkUpdateSetupIni(const char* oem, uint32_t action,
                                                           const char* group);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkSetInfo(const char* oem, uint32_t kind,
                                                    const char* text);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkStartStat(const char* oem);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkStartStat2(const char* oem, UpdateStatRecord* record);

/* Operations that start setup. */
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkUpdatePackages(const char* oem, const char* extra,
                                                           uint32_t part, uint32_t silent,
                                                           uint32_t* exitCode);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkUpdateFiles(const char* oem, const char* extra,
                                                        uint32_t silent, uint32_t* exitCode);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkUpdateFilesEx(const char* oem, const char* extra,
                                                          uint32_t part, uint32_t silent,
                                                          uint32_t* exitCode);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkChangePackages(const char* oem, const char* extra,
                                                           uint32_t silent, uint32_t* exitCode);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkSetProxyDialog(const char* oem, const char* extra);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkProxySettings(const char* oem, const char* extra,
                                                          int32_t* accessType, char* host,
                                                          uint32_t* port, char* user,
                                                          char* password);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkProxySettings2(const char* oem, const char* extra,
                                                           int32_t* accessType, char* host,
                                                           uint32_t* port, char* user,
                                                           char* password, uint32_t* ntlm);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkCheckPushReq(const char* oem, const char* request,
                                                         uint32_t* partKind, uint32_t* exitCode);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkCheckUpdate(const char* oem, const char* extra,
                                                        uint32_t* exitCode);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkIsSetupRunning(const char* oem);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkStopStat(const char* oem, uint32_t lastError);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkStopStatNoSummary(const char* oem, uint32_t lastError);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkStopStat2(const char* oem, UpdateStatRecord* record);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkStopStatNoSummary2(const char* oem,
                                                               UpdateStatRecord* record);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkShowSummary(const char* oem);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkUninstallProgram(const char* oem, const char* extra,
                                                             uint32_t silent, uint32_t* exitCode);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkCopySfx(const char* path, uint32_t* exitCode);

/* Entries of the system's rundll host: window, instance, command line, show
 * flag. RunSetup is updlinkRunARP under a second name. */
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkRunARP(void* window, void* instance,
                                                   const char* commandLine, int show);
UPDLINK_EXPORT uint32_t UPDLINK_CALL RunSetup(void* window, void* instance, const char* commandLine,
                                              int show);
UPDLINK_EXPORT uint32_t UPDLINK_CALL updlinkRunSfx(void* window, void* instance,
                                                   const char* commandLine, int show,
                                                   uint32_t* exitCode);

#ifdef __cplusplus
}
#endif

#endif
