/*
 * Implements the catalogue's naming rules. A name's key is its text after the last underscore. A
 * key of five bytes (category letter, dot, allowed extension) chooses the category, and the
 * category chooses the card folder that RecordingPath puts between the card root and the name. The
 * size and row texts are for display, and NameOfRowText takes the name part back out of a row.
 */
#include "Catalogue.h"
#include "Utf8.h"

namespace velk {

std::string_view FileNameKey(std::string_view name) {
    const auto underscore = name.rfind('_');
    return underscore == std::string_view::npos ? name : name.substr(underscore + 1);
}

std::optional<RecordingCategory> CategoryOfKey(std::string_view key, bool aviToo) {
    // "N.mp4" passes: five bytes with the dot at index 1. "n.mp4" fails on the letter, which is
    // compared case-sensitively, and "NN.mp4" fails on its length.
    if (key.size() != 5 || key[1] != '.') return std::nullopt;
    const std::string_view extension = key.substr(2);
    if (extension != "mp4" && !(aviToo && extension == "avi")) return std::nullopt;
    switch (key[0]) {
    case 'N':
        return RecordingCategory::Normal;
    case 'E':
        return RecordingCategory::Event;
    case 'U':
        return RecordingCategory::Manual;
    default:
        return std::nullopt;
    }
}

std::string_view CategoryFolderName(RecordingCategory category) {
    switch (category) {
    case RecordingCategory::Normal:
        return "ory_rec";
    case RecordingCategory::Event:
        return "evt_rec";
    case RecordingCategory::Manual:
        return "usr_rec";
    }
    // A value outside the three enumerators falls back to the Normal folder's name.
    return "ory_rec";
}

std::string RecordingPath(std::string_view baseFolder, RecordingCategory folder,
                          std::string_view name, bool catalogueMode) {
    std::string path(baseFolder);
    // This also holds outside catalogue mode, so a baseFolder of "" gives "/" + name.
    if (path.empty() || path.back() != '/') path += '/';
    if (catalogueMode) {
        path += CategoryFolderName(folder);
        path += '/';
    }
    path += name;
    return path;
}

std::string FolderOfFile(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

QString SizeText(std::int64_t fileSize) {
    const double kb = double(fileSize) / 1024.0;
    // The thresholds compare kilobytes. 1048576 bytes is 1024 KB and shows as "1024.00 KB"; one
    // byte more shows as "1.00 MB".
    if (kb <= 1024) return QString::asprintf("%.02lf KB", kb);
    if (kb / 1024 <= 1024) return QString::asprintf("%.02lf MB", kb / 1024);
    return QString::asprintf("%.02lf GB", kb / 1048576);
}

QString RowText(int index, std::string_view name) {
    return QString::asprintf("%04d. ", index) +
           QString::fromUtf8(name.data(), qsizetype(name.size()));
}

std::string NameOfRowText(const QString& rowText) {
    const auto space = rowText.indexOf(QLatin1Char(' '));
    // With no space, indexOf gives -1 and mid(0) returns the whole text. "0003. a_N.mp4" gives
    // "a_N.mp4".
    return rowText.mid(space + 1).toStdString();
}

bool IsValidUtf8(std::string_view text) {
    // Valid UTF-8 never decodes to a surrogate: a stray byte is the only way to get one.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end)
        if (IsStrayByte(NextCodePoint(p, end))) return false;
    return true;
}

} // namespace velk
