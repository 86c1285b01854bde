// Processor features the key exchange needs to choose its cipher.
//
// Callable from any thread. The override is for tests that play a processor with or without the
// AES instructions; set it before the code under test runs and clear it afterwards.

#ifndef BASE_SYS_CPU_INFO_H
#define BASE_SYS_CPU_INFO_H

#include <optional>

namespace base::sys {

// True when the processor has the AES instructions (CPUID leaf 1, bit 25 of ECX). A processor
// without CPUID leaf 1, or one that is not x86, counts as having none.
bool cpuHasAesInstructions();

// std::nullopt restores the real answer.
void setCpuAesOverrideForTesting(std::optional<bool> has_aes);

} // namespace base::sys

#endif // BASE_SYS_CPU_INFO_H
