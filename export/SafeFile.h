#pragma once
// Files that appear whole or not at all: everything is written to a hidden temporary file beside
// the target, flushed to the disk and renamed over the target name. A failed or abandoned write
// removes the temporary file; an earlier file of the target name stays as it was. Any thread.

#include <string>
#include <string_view>

namespace velk {

// Temporary files start with this and are hidden for that reason.
inline constexpr char kExportTemporaryPrefix[] = ".velk-export-";

// A temporary file reserved beside target until Commit renames it or the object goes.
class TemporaryTarget {
public:
    explicit TemporaryTarget(std::string target);
    ~TemporaryTarget();
    TemporaryTarget(const TemporaryTarget&) = delete;
    TemporaryTarget& operator=(const TemporaryTarget&) = delete;

    // Creates the empty temporary file (keeping the target's extension, so a muxer guessing by
    // name still sees it). 0, or a negative errno with error set to a message for the user.
    int Create(std::string& error);
    const std::string& path() const { return m_temporary; }
    // Flushes the temporary file to the disk, renames it to the target and flushes the folder.
    int Commit(std::string& error);

private:
    std::string m_target;
    std::string m_temporary;
    bool m_committed = false;
};

// Writes content to target through a TemporaryTarget. 0 or a negative errno (error set).
int WriteFileWhole(const std::string& target, std::string_view content, std::string& error);

// A sentence for the user about a failed step on a destination file: says "is full" for ENOSPC,
// "is read-only" for EROFS and EACCES/EPERM, else the system's own text. errnum is positive.
std::string DestinationMessage(const std::string& path, int errnum);

// Whether both paths name one existing file (the same inode), however they are spelt.
bool SameFile(const std::string& a, const std::string& b);

// The folder part of a path ("." when there is none) and the name part.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

} // namespace velk
