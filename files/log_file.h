// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saving the log as a text file.
#include <string>
#include <string_view>

#include "platform/text_lines.h"

namespace vadrel::files {

// Writes every line followed by CR LF, as stored (UTF-8, no byte-order mark). The file is
// replaced only once the new text is on disk: it is written to a temporary file in the same
// folder, flushed and renamed over `path`, keeping an existing file's permissions and, where the
// system allows, its owner and group; a symbolic link is kept and the file it names is replaced.
// A file with more than one name is written in place once the space is allocated, so its other
// names keep seeing it. A write-protected file is refused. Temporary files left by killed saves
// in the folder are removed. On failure the old file stays untouched and FileCreateError names
// `path` and the reason.
void saveLines(const TextLines& lines, const std::string& path);
// The same for a text written as it is.
void saveText(std::string_view text, const std::string& path);

}  // namespace vadrel::files
