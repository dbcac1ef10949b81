// Writing a document file without ever leaving a truncated one behind: the bytes go to the path
// with ".tmp" appended, which is then moved over the path. Any thread; one writer per path.
#pragma once

class TMemoryStream;
class TString;

// False when the file cannot be written or moved into place; the old file is then untouched and
// the ".tmp" file removed. An entry inside an archive (".zip/") is written in place: the archive
// takes it only when the stream closes.
bool saveFileReplacing(const TString& path, const TMemoryStream& bytes);
