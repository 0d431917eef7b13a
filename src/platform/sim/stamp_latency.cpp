/*
 * Builds the latency models and draws latencies from them. The factories fill a LatencyModel with
 * its shape, mean and spread; AllLatencyModels lists them and FindLatencyModel looks one up by
 * name. LatencySampler derives its shape parameters once, in its constructor, from the model's
 * mean and standard deviation. NextNs then combines uniform, exponential and normal draws, all
 * taken from the sampler's own xorshift state, so the same model and seed give the same sequence.
 */
#include "platform/sim/stamp_latency.h"

#include <cmath>
#include <utility>

namespace orlix::sim {

namespace {

// The gamma body's shape (an integer: the sum of that many exponentials).
constexpr int kGammaShape = 4;
// How often the tail comes, and how wide it is, in standard deviations.
constexpr double kTailProbability = 0.01;
constexpr double kOneSidedTailSds = 4.0;
constexpr double kSymmetricTailSds = 3.0;

// Only ASCII A-Z are folded, so "UART-Awake" finds "uart-awake"; other bytes are compared as they
// are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

LatencyModel LatencyModel::None() {
  return LatencyModel{"none", "stamped when it happened"};
}

LatencyModel LatencyModel::Uniform(std::string name, std::string description, double maxNs) {
  LatencyModel model;
  model.name = std::move(name);
  model.description = std::move(description);
  model.shape = LatencyShape::kUniform;
  model.maxNs = maxNs;
  // Mean max/2 and standard deviation max/√12 of a uniform on [0, max]: maxNs 2000 gives 1000 and
  // about 577.
  model.meanNs = maxNs / 2;
  model.sdNs = maxNs / std::sqrt(12.0);
  return model;
}

LatencyModel LatencyModel::Published(StampMethod method, bool awake) {
  const PublishedLatency& row = PublishedLatencyOf(method);
  LatencyModel model;
  switch (method) {
    case StampMethod::kWaitUart:
      model.name = "uart";
      break;
    case StampMethod::kWaitUsbFt232r:
      model.name = "ft232r";
      break;
    case StampMethod::kKernelPps:
      model.name = "kernel-pps";
      break;
    case StampMethod::kPollUart:
      model.name = "poll-uart";
      break;
  }
  // For example, kWaitUart with awake gives "uart-awake", and without it "uart-default".
  model.name += awake ? "-awake" : "-default";
  model.description =
      std::string(row.name) + (awake ? ", power saving off" : ", default power management");
  model.shape =
      method == StampMethod::kPollUart ? LatencyShape::kSymmetric : LatencyShape::kOneSided;
  model.meanNs = static_cast<double>(awake ? row.biasNsAwake : row.biasNsDefault);
  model.sdNs = static_cast<double>(awake ? row.sdNsAwake : row.sdNsDefault);
  model.published = true;
  return model;
}

std::vector<LatencyModel> AllLatencyModels() {
  std::vector<LatencyModel> models;
  models.push_back(LatencyModel::Uniform("ideal", "ideal UART, 0..2 us", 2000));
  models.push_back(LatencyModel::Uniform("usb-uniform", "USB adapter, 0..1 ms", 1000000));
  for (const PublishedLatency& row : kPublishedLatency) {
    models.push_back(LatencyModel::Published(row.method, true));
    models.push_back(LatencyModel::Published(row.method, false));
  }
  return models;
}

const LatencyModel* FindLatencyModel(const std::vector<LatencyModel>& models,
                                     std::string_view name) {
  const std::string wanted = Lower(name);
  for (const LatencyModel& model : models)
    if (model.name == wanted) return &model;
  return nullptr;
}

LatencySampler::LatencySampler(const LatencyModel& model, uint64_t seed)
    : model_(model), state_(seed != 0 ? seed : 0x9E3779B97F4A7C15ULL) {
  // Mixes the seed, so that seeds 1, 2, 3 start far apart.
  for (int i = 0; i < 4; ++i) NextBits();
  const double p = kTailProbability;
  if (model_.shape == LatencyShape::kOneSided) {
    // var = k·θ² + p(2 - p)·τ², mean = floor + k·θ + p·τ.
    tailScaleNs_ = kOneSidedTailSds * model_.sdNs;
    const double bodyVariance =
        model_.sdNs * model_.sdNs - p * (2 - p) * tailScaleNs_ * tailScaleNs_;
    gammaScaleNs_ = std::sqrt(bodyVariance / kGammaShape);
    // With mean 20000 and sd 10000: τ = 40000, the tail's variance is 0.0199·1.6e9 ≈ 3.18e7, the
    // body's is 6.82e7, θ ≈ 4128 and the floor ≈ 20000 − 16512 − 400 = 3088.
    floorNs_ = model_.meanNs - kGammaShape * gammaScaleNs_ - p * tailScaleNs_;
  } else if (model_.shape == LatencyShape::kSymmetric) {
    // var = (1 - p)·s² + p·2b² (a Laplace of scale b has variance 2b²).
    tailScaleNs_ = kSymmetricTailSds * model_.sdNs;
    const double bodyVariance =
        (model_.sdNs * model_.sdNs - p * 2 * tailScaleNs_ * tailScaleNs_) / (1 - p);
    bodySdNs_ = std::sqrt(bodyVariance);
  }
}

uint64_t LatencySampler::NextBits() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  // The three shifts alone advance the state; the product only scrambles the value returned.
  return state_ * 0x2545F4914F6CDD1DULL;
}

double LatencySampler::Uniform01() {
  // 53 bits, never 0 nor 1.
  return (static_cast<double>(NextBits() >> 11) + 0.5) / 9007199254740992.0;
}

double LatencySampler::Exponential(double mean) {
  // The inverse-CDF method: −mean·ln U, with U in (0, 1), is exponential with that mean and always
  // positive.
  return -mean * std::log(Uniform01());
}

double LatencySampler::Normal() {
  // Each Box-Muller pair yields two values: the sine half is kept and returned by the next call.
  if (spareValid_) {
    spareValid_ = false;
    return spare_;
  }
  // Box-Muller: two at a time.
  const double radius = std::sqrt(-2.0 * std::log(Uniform01()));
  const double angle = 6.283185307179586 * Uniform01();
  spare_ = radius * std::sin(angle);
  spareValid_ = true;
  return radius * std::cos(angle);
}

double LatencySampler::NextNs() {
  switch (model_.shape) {
    case LatencyShape::kNone:
      return 0;
    case LatencyShape::kUniform:
      return Uniform01() * model_.maxNs;
    case LatencyShape::kOneSided: {
      double body = 0;
      // Four exponentials of scale θ sum to a gamma of shape 4, with mean 4θ and variance 4θ².
      for (int i = 0; i < kGammaShape; ++i) body += Exponential(gammaScaleNs_);
      // The uniform is drawn on every call, whether or not the tail comes.
      const double tail = Uniform01() < kTailProbability ? Exponential(tailScaleNs_) : 0.0;
      return floorNs_ + body + tail;
    }
    case LatencyShape::kSymmetric: {
      if (Uniform01() < kTailProbability) {
        const double size = Exponential(tailScaleNs_);
        // An exponential size with a random sign is a Laplace of scale τ around the mean.
        return model_.meanNs + (Uniform01() < 0.5 ? -size : size);
      }
      return model_.meanNs + bodySdNs_ * Normal();
    }
  }
  // Reached only by a shape value outside the four enumerators.
  return 0;
}

}  // namespace orlix::sim
