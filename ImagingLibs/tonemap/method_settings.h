// The settings of one processing method, and the engine's run options.
#pragma once

namespace vt {

// 20 floats holding one method's settings; the meaning of each slot depends on the method.
struct MethodSettings {
  float v[20];
  float& operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
};
static_assert(sizeof(MethodSettings) == 80, "MethodSettings is 20 floats");

}  // namespace vt
