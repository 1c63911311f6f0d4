// The contents of a product version, made deterministically from the
// definition and the version number, so that any version can be rebuilt byte
// for byte. scripts/gen-product.py makes the program files with the same rule
// (text_stream and file_content there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace vpumake {

struct ProductDefinition;

// `size` bytes of text-like filler: MD5 in counter mode over "seed#k", each
// digest byte written as two characters of a 16-character alphabet.
Bytes TextStream(const std::string& seed, std::size_t size);

// A program file: it grows by 64 bytes with each change, and a change in
// version c rewrites its first 1024-byte block and every block i with
// i % 4 == c % 4.
Bytes FileContent(const std::string& folder, const std::string& name, std::uint32_t size,
                  const std::vector<std::uint32_t>& changes, std::uint32_t version);

// A program image's first block: the headers of a 32-bit image with one
// resource section that holds the file version `high`.`low` (the version
// functions read it as Windows does).
Bytes VersionImage(std::uint32_t high, std::uint32_t low);
// A file of the file table in a version: FileContent, and for a file that
// carries a version and is at least a block long, the version image over
// its first block.
Bytes ProgramFileContent(const ProductDefinition& definition, std::size_t index,
                         std::uint32_t version);

// The content of a program package: its files one after the other.
Bytes ProgramPackageContent(const ProductDefinition& definition, std::uint32_t package,
                            std::uint32_t version);
// The setup program and the interface library of a setup build: stand-ins
// shaped like programs, unless the maker hands in the real files.
Bytes SetupProgramContent(const ProductDefinition& definition, std::uint32_t package,
                          std::uint32_t version);
// The final bytes of the virus database of a product version: plain headers
// and zlib streams (level 9) of signature sections.
Bytes DatabaseContent(const ProductDefinition& definition, std::uint32_t version);
// The news page of a package (74 or 75) in a product version.
Bytes NewsContent(const ProductDefinition& definition, std::uint32_t package,
                  std::uint32_t version);
// An additional file of the mirror in a product version.
Bytes AddFileContent(const ProductDefinition& definition, std::size_t index, std::uint32_t version);

}  // namespace vpumake
