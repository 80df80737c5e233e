#pragma once
// The stand-in's shared parts: the published class and interface identifiers, the private
// interface through which its spooler object answers its own request objects, and the folder
// beside the library that holds the answers and the call record.
#include <windows.h>
#include <bidispl.h>

#include <string>
#include <vector>

#include "tests/wine/StandInObject.h"

namespace bidistandin {

// {2A614240-A4C5-4C33-BD87-1BC709331639}
inline constexpr CLSID kClsidBidiSpl = {0x2A614240, 0xA4C5, 0x4C33, {0xBD, 0x87, 0x1B, 0xC7, 0x09, 0x33, 0x16, 0x39}};
// {D580DC0E-DE39-4649-BAA8-BF0B85A03A97}
inline constexpr IID kIidBidiSpl = {0xD580DC0E, 0xDE39, 0x4649, {0xBA, 0xA8, 0xBF, 0x0B, 0x85, 0xA0, 0x3A, 0x97}};
// {B9162A23-45F9-47CC-80F5-FE0FE9B9E1A2}
inline constexpr CLSID kClsidBidiRequest = {0xB9162A23, 0x45F9, 0x47CC, {0x80, 0xF5, 0xFE, 0x0F, 0xE9, 0xB9, 0xE1, 0xA2}};
// {8F348BD7-4B47-4755-8A9D-0F422DF3DC89}
inline constexpr IID kIidBidiRequest = {0x8F348BD7, 0x4B47, 0x4755, {0x8A, 0x9D, 0x0F, 0x42, 0x2D, 0xF3, 0xDC, 0x89}};
// The stand-in's own: how its spooler object reaches the request it was handed.
// {6B0E6C51-3F0A-4C0B-9A57-2F7D1E4B8C11}
inline constexpr IID kIidStandInRequest = {0x6B0E6C51, 0x3F0A, 0x4C0B, {0x9A, 0x57, 0x2F, 0x7D, 0x1E, 0x4B, 0x8C, 0x11}};

struct IStandInRequest : public IUnknown {
  virtual std::wstring Schema() const = 0;
  // The request's result and, when the printer answered, its one output entry.
  virtual void Answer(HRESULT result, const std::vector<BYTE>* blob) = 0;
};

// "<folder of this library>\bidispl-answers\" (with the final backslash).
std::wstring AnswerFolder();
// One line appended to calls.log in that folder.
void RecordCall(const std::wstring& line);

HRESULT CreateSpl(REFIID iid, void** out);
HRESULT CreateRequest(REFIID iid, void** out);

}  // namespace bidistandin
