// Writing a document file without ever leaving a truncated one behind: the bytes go to the path
// with ".tmp" appended, which is then moved over the path. And the files of a level's own folder
// (what its "LEVEL/" paths name) carried along when the level is saved under another name. Any
// thread; one writer per path.
#pragma once

#include <cstdint>

class TMemoryStream;
class TString;

// False when the file cannot be written or moved into place; the old file is then untouched and
// the ".tmp" file removed. An entry inside an archive (".zip/") is written in place: the archive
// takes it only when the stream closes.
bool saveFileReplacing(const TString& path, const TMemoryStream& bytes);

// The folder a level's "LEVEL/" paths point into: its path without ".xml".
TString levelFolderOf(const TString& levelPath);

// Copies every file below `fromFolder` to the same place below `toFolder`, so that a level saved
// under a new name finds the files its "LEVEL/" paths name. A file already in `toFolder` is
// never replaced (one whose bytes differ is named in a WARNING); a file whose real path leaves
// `fromFolder` (a symbolic link) is not copied, nor is anything already below `toFolder` when
// that lies inside `fromFolder`. `copied` counts the files copied. False, with an ERROR per file,
// when a file could not be copied.
bool copyLevelFolder(const TString& fromFolder, const TString& toFolder, int32_t& copied);

// Copies the files that the document's "MOD/" paths name (the text's quoted values that begin
// with "MOD/") from `fromModFolder` to the same place below `toModFolder`, so that a level saved
// from one mod into another finds them in the mod that now holds it. The text of each copied
// ".xml" or ".lua" file (a prefab, a script) is searched the same way. A file already in
// `toModFolder` is never replaced (one whose bytes differ is named in a WARNING), a path that
// leaves `fromModFolder` is not copied (WARNING), and one that names no file there is named in
// a WARNING. Without a new mod folder (saved outside any mod) each such path is named in a
// WARNING: it will not be found. False, with an ERROR per file, when a file could not be copied.
bool copyModFiles(const TMemoryStream& document, const TString& fromModFolder, const TString& toModFolder,
                  int32_t& copied);
