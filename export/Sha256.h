#pragma once
// SHA-256 of a file as lowercase hex, the form sha256sum prints. Any thread.

#include <string>

namespace velk {

// 0 and the digest in hex, or a negative errno with error set.
int Sha256OfFile(const std::string& path, std::string& hex, std::string& error);

} // namespace velk
