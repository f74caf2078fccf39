#pragma once

#include <memory>
#include <utility>

namespace kestrova {

// Tells work posted for later whether the object that posted it is still there. The object
// keeps a `Lifetime` as its last member (so it ends before the others); the work carries a
// `Witness` and asks it before touching the object. Asked on the thread that ends the object:
// the main thread, for everything posted back there.
class Lifetime {
 public:
  class Witness {
   public:
    bool alive() const { return !token_.expired(); }

   private:
    friend class Lifetime;
    explicit Witness(std::weak_ptr<const int> token) : token_(std::move(token)) {}
    std::weak_ptr<const int> token_;
  };

  Lifetime() = default;
  // A copy would speak for an object that is not there.
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  Witness witness() const { return Witness(token_); }

 private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace kestrova
