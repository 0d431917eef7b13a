// How late the simulated port stamps a CTS edge: models of the published
// measurements of each way of stamping (core/serial/port_latency.h), with
// and without power saving, and the two plain ones the simulation had
// before them (a few µs at random, and 0..1 ms at random).
//
// A waited-for edge is stamped after it happened, never before: its latency
// is a floor plus a gamma-shaped body (shape 4, a right skew) plus, once in
// a hundred edges, an exponential tail of 4 standard deviations (a core
// that was asleep and woke late). The floor, the body's scale and the
// tail's weight are set so that the mean and the standard deviation are the
// published bias and spread. A polled edge is bracketed on both sides, so
// its error is symmetric around 0: a normal body plus, once in a hundred
// edges, a Laplace tail of 3 standard deviations, again with the published
// spread overall.
//
// Every draw comes from the model's own generator (xorshift64*, seeded):
// the same seed gives the same latencies run after run (the bits are the
// same everywhere; another math library may round a latency differently
// in its last digits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/serial/port_latency.h"

namespace orlix::sim {

enum class LatencyShape : uint8_t {
  kNone,       // stamped when it happened
  kUniform,    // uniform between 0 and a maximum
  kOneSided,   // floor + gamma body + rare exponential tail (a wait)
  kSymmetric,  // normal body + rare Laplace tail (polling)
};

struct LatencyModel {
  std::string name;  // short, for a tool's option: "uart-awake", "usb-uniform"...
  std::string description;
  LatencyShape shape = LatencyShape::kNone;
  double meanNs = 0;       // the bias
  double sdNs = 0;         // the standard deviation
  double maxNs = 0;        // kUniform: the largest latency
  bool published = false;  // meanNs and sdNs are the published figures

  // A model of a published row: power saving off (awake) or the default
  // power management.
  static LatencyModel Published(StampMethod method, bool awake);
  // Uniform between 0 and maxNs (today's "a few µs" and "about 1 ms").
  static LatencyModel Uniform(std::string name, std::string description, double maxNs);
  static LatencyModel None();
};

// Every model, in the order the tools list them: the two uniform ones, then
// each published row awake and with the default power management.
std::vector<LatencyModel> AllLatencyModels();
// The model of that name, or nullptr.
const LatencyModel* FindLatencyModel(const std::vector<LatencyModel>& models,
                                     std::string_view name);

class LatencySampler {
 public:
  explicit LatencySampler(const LatencyModel& model = LatencyModel::None(), uint64_t seed = 1);

  // One latency (ns, >= 0 for a wait; either sign for polling).
  double NextNs();
  const LatencyModel& model() const { return model_; }

 private:
  uint64_t NextBits();
  double Uniform01();  // in (0, 1)
  double Exponential(double mean);
  double Normal();

  LatencyModel model_;
  uint64_t state_;
  // kOneSided: floor, gamma scale; both shapes: tail probability and scale,
  // the body's standard deviation (kSymmetric).
  double floorNs_ = 0, gammaScaleNs_ = 0, tailScaleNs_ = 0, bodySdNs_ = 0;
  bool spareValid_ = false;
  double spare_ = 0;
};

}  // namespace orlix::sim
