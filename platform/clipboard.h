// The text clipboard between the image's characters (Mac Roman, CR line
// ends) and the host's UTF-8 text (LF line ends).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace clipboard {

// Host text to image characters: CR LF, LF and CR each become one CR;
// characters outside the image's set become '?'; malformed UTF-8 bytes are
// taken as Latin-1.
std::string imageTextFromHost(std::string_view utf8);
// Image characters to host text: CR (alone or before LF) becomes LF.
std::string hostTextFromImage(std::string_view image);

// The clipboard used while there is no window, local to this process.
extern std::string localText;

}  // namespace clipboard
