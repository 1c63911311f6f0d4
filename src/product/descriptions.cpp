// The signed descriptions: the product description names the parts and their
// current versions, each part description the packages of its part with their
// version lists. Unknown tags, part types and package names are passed over,
// so that newer descriptions stay readable.
#include <cstring>
#include <new>
#include <string>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "pkg/full_package.h"
#include "pkg/signature.h"
#include "product/product.h"
#include "product/record_stream.h"
#include "winops/base/path.h"

namespace {

// FORB and PART are read at the top level of the product description, PACK and PKG2 at the top
// level of a part description; the others are fields nested inside those. VERS has two shapes: a
// single 32-bit number inside PART, a list of 8-byte entries inside a package record.
constexpr std::uint32_t kTagForb = MakeTag("FORB");
constexpr std::uint32_t kTagPart = MakeTag("PART");
constexpr std::uint32_t kTagName = MakeTag("NAME");
constexpr std::uint32_t kTagType = MakeTag("TYPE");
constexpr std::uint32_t kTagFsig = MakeTag("FSIG");
constexpr std::uint32_t kTagFtim = MakeTag("FTIM");
constexpr std::uint32_t kTagFlen = MakeTag("FLEN");
constexpr std::uint32_t kTagVers = MakeTag("VERS");
constexpr std::uint32_t kTagPack = MakeTag("PACK");
constexpr std::uint32_t kTagPkg2 = MakeTag("PKG2");
constexpr std::uint32_t kTagSigf = MakeTag("SIGF");

// The length comes from the record, so the text needs no terminator. An empty record gives an
// empty string, which the callers treat like a missing field.
std::string Text(const Record& record) {
  return std::string(reinterpret_cast<const char*>(record.m_pbtData), record.m_dwLength);
}

// Works at any alignment and on any host byte order: 01 02 00 00 gives 0x0201 = 513. The top byte
// is cast before its shift, because as a promoted int it could run into the sign bit.
std::uint32_t Le32(const std::uint8_t* data) {
  return data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

}  // namespace

// Checks the signature if the context asks for it, unpacks the file, then hands the bytes to
// LoadProductRecords. The caller sees ERR_BAD_PACKAGE for a failed check or load, and the
// underlying code goes to the log. m_bLoaded is set only when the records were read without error.
pkg::Result Product::LoadProductVpu(std::string_view folder, const ProductContext& context) {
  const std::string name = ProductDescriptionName();
  const std::string path = JoinPath(folder.empty() ? context.DescriptionFolder() : folder, name);
  LogMessage(kLogNrm, kLogPackage, "LoadProductVpu: %s", path.c_str());
  if (context.m_bVerifyPackages) {
    // DSA mode refuses a description that carries only an MD5 block.
    if (pkg::Result result = pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr)) {
      LogMessage(kLogMin, kLogPackage, "ERROR: Unable to verify %s, error 0x%08X", name.c_str(),
                 result);
      return pkg::ERR_BAD_PACKAGE;
    }
  }
  pkg::PackageContent content;
  int zlibStatus = 0;
  if (pkg::Result result = pkg::LoadFullPackage(path, &content, &zlibStatus)) {
    LogMessage(kLogMin, kLogPackage, "ERROR: Unable to load %s, error 0x%08X (%d)", path.c_str(),
               result, zlibStatus);
    return pkg::ERR_BAD_PACKAGE;
  }
  pkg::Result result = LoadProductRecords(content.Data(), content.Length());
  LogMessage(kLogNrm, kLogPackage, "LoadProductVpu: %s ended with %08X", path.c_str(), result);
  if (result == 0) m_bLoaded = true;
  return result;
}

pkg::Result Product::LoadProductRecords(const std::uint8_t* data, std::uint32_t length) {
  pkg::Result result = 0;
  RecordReader reader(data, length);
  Record record;
  while (result == 0 && reader.Next(&record)) {
    if (record.m_dwTag == kTagForb) {
      // The payload is a list of 32-bit build numbers. Testing i + 4 keeps the read inside the
      // record: a length of 10 gives entries at 0 and 4, and the last 2 bytes are ignored.
      for (std::uint32_t i = 0; i + 4 <= record.m_dwLength; i += 4)
        if (Le32(record.m_pbtData + i) == static_cast<std::uint32_t>(SETUP_BUILD))
          m_bCurrentVersionForbidden = true;
    } else if (record.m_dwTag == kTagPart) {
      if (LoadPartInfo(record.m_pbtData, record.m_dwLength) != 0) result = pkg::ERR_BAD_PACKAGE;
    }
  }
  // A reader failure overrides the result. Parts stored before the failure keep their new values.
  return reader.Failed() ? pkg::ERR_BAD_PACKAGE : result;
}

// Gathers the fields in locals and copies them to the part only at the end, so a rejected record
// leaves the part as it was. Fields may come in any order, and a repeated one replaces the
// earlier. Without VERS the version stays 0xFFFFFFFF, which is stored as -1.
pkg::Result Product::LoadPartInfo(const std::uint8_t* data, std::uint32_t length) {
  std::string name, typeName;
  std::uint8_t fsig[pkg::kSignatureSize] = {};
  std::uint32_t ftim = 0, flen = 0, version = 0xFFFFFFFF;
  pkg::Result result = 0;
  RecordReader reader(data, length);
  Record record;
  while (reader.Next(&record)) {
    if (record.m_dwTag == kTagName) {
      name = Text(record);
    } else if (record.m_dwTag == kTagType) {
      typeName = Text(record);
    } else if (record.m_dwTag == kTagFsig) {
      if (record.m_dwLength != pkg::kSignatureSize) return pkg::ERR_BAD_PACKAGE;
      std::memcpy(fsig, record.m_pbtData, sizeof fsig);
    } else if (record.m_dwTag == kTagFtim) {
      // A number that cannot be read is only noted, not returned at once, so a part of unknown
      // type is still passed over with 0. A wrong FSIG length, by contrast, fails for every type.
      if (!record.AsU32(&ftim)) result = pkg::ERR_BAD_PACKAGE;
    } else if (record.m_dwTag == kTagFlen) {
      if (!record.AsU32(&flen)) result = pkg::ERR_BAD_PACKAGE;
    } else if (record.m_dwTag == kTagVers) {
      if (!record.AsU32(&version)) result = pkg::ERR_BAD_PACKAGE;
    }
  }
  if (reader.Failed() || name.empty() || typeName.empty()) return pkg::ERR_BAD_PACKAGE;
  // The name becomes part of file names in the setup folder.
  if (!IsPlainFileName(name)) {
    LogMessage(kLogMin, kLogPackage, "LoadPartInfo: invalid name '%s'", name.c_str());
    return pkg::ERR_BAD_PACKAGE;
  }
  const int type = PartTypeFromName(typeName);
  if (type < 0) {
    LogMessage(kLogNrm, kLogPackage, "LoadPartInfo: Returning on unknown");
    return 0;
  }
  PartInfo* part = Part(type);
  // The type is known, but this product has no such part; that is not an error.
  if (!part) {
    LogMessage(kLogNrm, kLogPackage, "LoadPartInfo: Returning on unknown2");
    return 0;
  }
  if (result == 0) {
    part->m_nAvailableVersion = static_cast<std::int32_t>(version);
    part->m_strAvailableName = name;
    part->m_dwFlen = flen;
    part->m_dwFtim = ftim;
    std::memcpy(part->m_btFsig, fsig, sizeof fsig);
  }
  LogMessage(kLogNrm, kLogPackage, "LoadPartInfo: %s = %s-%x returned %08X", PartTypeName(type),
             name.c_str(), version, result);
  return result;
}

pkg::Result Product::LoadAllPartsVpus(const ProductContext& context) {
  // Comes before the loop because LoadPackageInfo fills only the slots it meets a record for and
  // never empties one. If a later part fails, entries from earlier parts remain.
  DeletePackageInfos();
  for (int type = 0; type < kPartTypeCount; ++type) {
    PartInfo* part = Part(type);
    if (!part) continue;
    if (pkg::Result result = LoadPartVpu(*part, context)) return result;
  }
  return 0;
}

// The file is chosen by the part's installed name and version, not by the available ones that
// LoadPartInfo stores. Every failure, running out of memory included, becomes ERR_BAD_PACKAGE
// here.
pkg::Result Product::LoadPartVpu(PartInfo& part, const ProductContext& context) {
  const std::string path =
      JoinPath(context.DescriptionFolder(),
               PartDescriptionName(part.m_strInstalledName,
                                   static_cast<std::uint32_t>(part.m_nInstalledVersion)));
  pkg::PackageContent content;
  if (pkg::LoadFullPackage(path, &content, nullptr) != 0) {
    LogMessage(kLogMin, kLogPackage, "ERROR: Unable to load '%s'", path.c_str());
    return pkg::ERR_BAD_PACKAGE;
  }
  if (pkg::Result result = LoadPartRecords(content.Data(), content.Length())) {
    LogMessage(kLogMin, kLogPackage, "LoadPartVpu: Loading '%s' returned %08X", path.c_str(),
               result);
    return pkg::ERR_BAD_PACKAGE;
  }
  return 0;
}

pkg::Result Product::LoadPartRecords(const std::uint8_t* data, std::uint32_t length) {
  pkg::Result result = 0;
  RecordReader reader(data, length);
  Record record;
  while (result == 0 && reader.Next(&record)) {
    if (record.m_dwTag == kTagPack || record.m_dwTag == kTagPkg2)
      result = LoadPackageInfo(record.m_pbtData, record.m_dwLength);
  }
  // The first package error is passed on unchanged; a reader failure counts only when there was
  // none.
  return result != 0 ? result : reader.Failed() ? pkg::ERR_BAD_PACKAGE : 0;
}

pkg::Result Product::LoadPackageInfo(const std::uint8_t* data, std::uint32_t length) {
  std::string name;
  std::uint8_t sigf[pkg::kSignatureSize] = {};
  const std::uint8_t* versions = nullptr;
  std::uint32_t versionBytes = 0;
  RecordReader reader(data, length);
  Record record;
  while (reader.Next(&record)) {
    if (record.m_dwTag == kTagName) {
      name = Text(record);
    } else if (record.m_dwTag == kTagSigf) {
      if (record.m_dwLength != pkg::kSignatureSize) return pkg::ERR_BAD_PACKAGE;
      std::memcpy(sigf, record.m_pbtData, sizeof sigf);
    } else if (record.m_dwTag == kTagVers) {
      // Each entry is a pair of 32-bit numbers, so a length of 24 holds 3 entries and 20 is
      // refused. The pointer kept below refers to the caller's buffer, which has to outlive this
      // call.
      if (record.m_dwLength % 8 != 0) return pkg::ERR_BAD_PACKAGE;
      versions = record.m_pbtData;
      versionBytes = record.m_dwLength;
    }
  }
  if (reader.Failed()) return pkg::ERR_BAD_PACKAGE;
  if (name.empty()) {
    LogMessage(kLogMin, kLogPackage, "LoadPackageInfo: invalid name");
    return pkg::ERR_BAD_PACKAGE;
  }
  // Catches both a missing VERS field and an empty one.
  if (versionBytes == 0) {
    LogMessage(kLogMin, kLogPackage, "LoadPackageInfo: invalid vers in %s", name.c_str());
    return pkg::ERR_BAD_PACKAGE;
  }
  // The lookup follows the checks, so a malformed record fails even when its package is unknown.
  const int package = FindPackage(name.c_str());
  if (package < 0) return 0;
  std::unique_ptr<PackageInfo> info(new (std::nothrow) PackageInfo);
  if (!info) return os::kErrorNotEnoughMemory;
  info->m_dwPackage = static_cast<std::uint32_t>(package);
  std::memcpy(info->m_btSigf, sigf, sizeof sigf);
  try {
    // Reserving the full count confines allocation to this try block; the push_back calls below
    // then never have to grow the vector.
    info->m_versions.reserve(versionBytes / 8);
  } catch (const std::bad_alloc&) {
    return os::kErrorNotEnoughMemory;
  }
  for (std::uint32_t i = 0; i < versionBytes; i += 8)
    info->m_versions.push_back({Le32(versions + i), Le32(versions + i + 4), 0});
  // Stored only once complete; a second record for the same package replaces the first.
  m_packageInfo[static_cast<std::size_t>(package)] = std::move(info);
  return 0;
}
