// The version and copyright lines every tool prints.
#pragma once

namespace quarnel {

constexpr const char* version = "3.20";
constexpr const char* rights = "Copyright (c) 2026 The Ombrix Authors. MIT License.";

}  // namespace quarnel
