// Operation and download-source names, and the two setters that log changes.
#include <cstdio>

#include "log/setup_log.h"
#include "settings/settings_record.h"

// Names an operation for the log. Codes without a case share one static buffer, so a caller that
// needs two such names at once must copy the first.
const char* OperationName(std::uint32_t operation) {
  switch (operation) {
    case 0: return "INST_OP_UNKNOWN";
    case 2: return "INST_OP_INSTALL";
    case 3: return "INST_OP_UNINSTALL";
    case 4: return "INST_OP_UPDATE";
    case 5: return "INST_OP_REPAIR";
    case 6: return "INST_OP_CHANGE";
    case 7: return "INST_OP_UPDATE_GET_PACKAGES";
    case 8: return "INST_OP_UPDATE_INSTALL_PACKAGES";
    case 9: return "INST_OP_CHECK_UPDATE";
    case 11: return "INST_OP_CHECK_PUSH_REQUEST";
    case 15: return "INST_OP_PROXYDLG";
    case 16: return "INST_OP_UPD_UPDLINK";
    case 18: return "INST_OP_STOP_STAT";
    case 19: return "INST_OP_SHOW_SUMMARY";
    case 20: return "INST_OP_CREATE_ADMIN";
    case 21: return "INST_OP_NP_INSTALLDB";
    case 22: return "INST_OP_MRKPXYDLG";
    case 23: return "INST_OP_GETVPUS";
    case 24: return "INST_OP_SUBMIT";
    default: {
      // The text of the last unnamed code stays valid until the next call.
      static char unnamed[100];
      // Code 12 gives "INST_OP_[12]"; the cast prints the code as signed, so 0xFFFFFFFF reads -1.
      std::snprintf(unnamed, sizeof unnamed, "INST_OP_[%d]", static_cast<int>(operation));
      return unnamed;
    }
  }
}

const char* DldSrcName(std::uint32_t source) {
  switch (source) {
    case DLDSRC_NONE: return "none";
    case DLDSRC_SFX: return "sfx";
    case DLDSRC_INET: return "inet";
    default: return "???";
  }
}

void SG::SetOperation(std::uint32_t operation) {
  LogMessage(kLogVrb, kLogGeneral, "Operation set to %s", OperationName(operation));
  m_dwOperation = operation;
}

// The source decides more than downloads: ExpandPath picks the admin folder by it, LoadAdminIni
// reads the "Admin" section only for DLDSRC_SFX, and the server name and address in messages are
// looked up only for DLDSRC_INET.
void SG::SetDldSrc(std::uint32_t source) {
  LogMessage(kLogVrb, kLogGeneral, "DldSrc set to %s", DldSrcName(source));
  m_dwDldSrc = source;
}
