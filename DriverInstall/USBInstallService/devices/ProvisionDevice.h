#pragma once
#include <string>

// Runs one provisioning pass for a printer interface that has just arrived, on the calling
// notification thread; returns when the pass is over.
void ProvisionDevice(const std::wstring& path);
