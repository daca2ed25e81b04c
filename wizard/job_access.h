// Small helpers over the job's fixed text buffers and its source table.
#pragma once

#include <QString>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "job/conversion_job.h"

namespace wizard {

// Copies `text` into a fixed field of the job, cut to fit.
inline void copyToBuffer(std::span<char> buffer, std::string_view text) { setTextField(buffer, text); }

// Paths and texts of the job are 8-bit text in the system's encoding.
inline QString fromJobText(const char* text) { return QString::fromLocal8Bit(text); }
inline std::string toJobText(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Box texts are taken as the job's buffers hold them: paths up to the longest
// path Linux takes, the filter up to its 259 characters.
inline constexpr int kMaxPathLength = static_cast<int>(kPathFieldSize - 1);
inline constexpr int kMaxTextLength = static_cast<int>(kTextFieldSize - 1);
inline QString limitText(const QString& text) { return text.left(kMaxPathLength); }

}  // namespace wizard
