#pragma once
// Where the USB driver package is: below the current directory, else on a CD-ROM.
#include <string>

// 0 when the path names an existing file or folder, 2 otherwise.
int FileExists(const std::wstring& path);
// 0 with the package folder's short form (trailing backslash) in `folder`, else 2.
int FindDriverBelowCurrentDirectory(std::wstring& folder);
// 0 with "<root>network\" of the first CD-ROM holding the network INF, else 2.
int FindDriverOnMedia(std::wstring& folder);
// 0 with the folder and the INF name the caller joins, else 3.
int LocateUsbDriverPackage(std::wstring& folder, std::wstring& infName);
