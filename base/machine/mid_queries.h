// The sources of the machine id. Each writes a terminated text, cut to the buffer, and answers whether the hardware
// answered. An empty serial is an answer too. Nothing is recorded on failure.
#pragma once

#include <optional>
#include <span>
#include <string>

std::string MidCpuText();

bool MidSerialBySmart(std::span<char> out);
bool MidSerialByScsi(std::span<char> out);
bool MidSerialByStorageQuery(std::span<char> out);
bool MidSerialBySmartRaw(std::span<char> out);
// No part of the id. It initialises COM on the calling thread, and sets the process's COM security if nobody has.
bool MidSerialByWmi(std::span<char> out);

// Twelve upper-case hexadecimal digits.
bool MidMacByNdis(std::span<char> out);
bool MidMacByNetbios(std::span<char> out);
std::optional<std::string> MidQueryAdapterMac(const std::string& service_name);
