#pragma once
// What an opener of a live connection may add to the front end's connect: the host hook that every
// host the open reaches is asked about (work done for an AI agent), and a report that learns the
// outcomes of the request's on-connect steps when they end. The report is filled once; a steps
// task that is dropped before it ends fills it without outcomes.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/live/steps.hpp"
#include "core/runtime/cancel.hpp"
#include "engine/http/options.hpp"

namespace tavrel::api::session {
struct AgentContext;
}

namespace tavrel::api::live {

class ConnectStepsReport {
public:
    // Set by the opener before it returns when it started on-connect steps.
    void mark_started() {
        std::lock_guard lock(mu_);
        started_ = true;
    }
    bool started() const {
        std::lock_guard lock(mu_);
        return started_;
    }
    // The first call stays; `outcomes` none: the steps ended without a list.
    void finish(std::optional<std::vector<StepOutcome>> outcomes) {
        {
            std::lock_guard lock(mu_);
            if (done_) return;
            done_ = true;
            outcomes_ = std::move(outcomes);
        }
        changed_.notify();
    }
    bool done() const {
        std::lock_guard lock(mu_);
        return done_;
    }
    std::optional<std::vector<StepOutcome>> outcomes() const {
        std::lock_guard lock(mu_);
        return outcomes_;
    }
    core::runtime::ChangeSignal& changed() { return changed_; }

private:
    mutable std::mutex mu_;
    bool started_ = false;
    bool done_ = false;
    std::optional<std::vector<StepOutcome>> outcomes_;
    core::runtime::ChangeSignal changed_;
};

// Finishes the report without outcomes when the steps task is dropped before it filled it.
struct StepsReportGuard {
    std::shared_ptr<ConnectStepsReport> report;
    ~StepsReportGuard() {
        if (report) report->finish(std::nullopt);
    }
};

struct LiveOpenOptions {
    std::shared_ptr<const engine::http::HostApproval> host_hook;  // none: the user's own work
    std::shared_ptr<ConnectStepsReport> steps;                    // none: nobody waits for the steps
    // The agent's context, carried by the requests the request's scripts send.
    std::shared_ptr<const session::AgentContext> agent;
};

}  // namespace tavrel::api::live
