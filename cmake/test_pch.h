// The headers that nearly every test program reads, parsed once for all of them (see KELTO_PCH in
// KeltoHelpers.cmake): GoogleTest's beside those of the libraries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_pch.h"
