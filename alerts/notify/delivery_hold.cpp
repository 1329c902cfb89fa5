// The per-thread hold of deliveries until their transaction commits.
#include "alerts/notify/delivery_hold.h"

#include <utility>

namespace {

thread_local CDeliveryHold* t_innermostHold = nullptr;

}  // namespace

CDeliveryHold::CDeliveryHold() : outer_(t_innermostHold) { t_innermostHold = this; }

CDeliveryHold::~CDeliveryHold() { t_innermostHold = outer_; }

CDeliveryHold* CDeliveryHold::Current() { return t_innermostHold; }

void CDeliveryHold::Add(std::function<void()> start) { held_.push_back(std::move(start)); }

void CDeliveryHold::Clear() {
  held_.clear();
  failed_ = false;
}

void CDeliveryHold::Release() {
  std::vector<std::function<void()>> held;
  held.swap(held_);
  failed_ = false;
  if (outer_) {
    for (std::function<void()>& start : held) outer_->Add(std::move(start));
    return;
  }
  for (std::function<void()>& start : held) start();
}
