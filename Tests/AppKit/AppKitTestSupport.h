#pragma once
// Virtual time and a clean main run loop for each test.

#include <gtest/gtest.h>

#include <cstdlib>

#include "../Support/HeadlessUI.h"

using AppKitTest = e2e::HeadlessUITest;
