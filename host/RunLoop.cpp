/*
 * Runs a plug-in's editor inside the host: a process-wide loop polls the descriptors and timers
 * the plug-in registers, and a view wrapper attaches the editor to an X11 window. The view is
 * given a frame at construction, and through that frame it reaches the loop. Handlers run only
 * while the host pumps, on the pumping thread. Registration may come from inside a handler, so the
 * lock guards the lists but is never held while a handler is called.
 */
#include "Vst3Host.h"

#include <poll.h>

#include <algorithm>

using namespace Steinberg;

namespace vst3host
{
    using Clock = std::chrono::steady_clock;

    RunLoop& RunLoop::get()
    {
        static RunLoop loop;
        return loop;
    }

    tresult RunLoop::queryInterface (const TUID targetIid, void** obj)
    {
        if (obj == nullptr)
            return kInvalidArgument;

        // No reference is added for the caller, since the count is a constant 1 and the loop lives
        // until the process exits.
        if (FUnknownPrivate::iidEqual (targetIid, Linux::IRunLoop::iid) || FUnknownPrivate::iidEqual (targetIid, FUnknown::iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    tresult RunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
    {
        if (handler == nullptr || fd < 0)
            return kInvalidArgument;

        const std::lock_guard<std::mutex> guard (lock);
        // Stores the bare pointer without taking a reference, so a handler must be unregistered
        // before it is destroyed. Duplicates are not filtered: one handler may watch several
        // descriptors, with an entry for each.
        fds.push_back ({ handler, fd });
        return kResultTrue;
    }

    tresult RunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
    {
        if (handler == nullptr)
            return kInvalidArgument;

        const std::lock_guard<std::mutex> guard (lock);
        const auto before = fds.size();
        // Drops every entry of the handler, whatever its descriptor; the size comparison below
        // tells whether there was one.
        fds.erase (std::remove_if (fds.begin(), fds.end(), [handler] (const FdEntry& e) { return e.handler == handler; }), fds.end());
        return fds.size() != before ? kResultTrue : kResultFalse;
    }

    tresult RunLoop::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
    {
        // A zero interval would be due on every pass and keep the poll from ever waiting.
        if (handler == nullptr || milliseconds == 0)
            return kInvalidArgument;

        const std::lock_guard<std::mutex> guard (lock);
        const std::chrono::milliseconds interval ((long long) milliseconds);
        // The first call comes one full interval after registration, not at once.
        timers.push_back ({ handler, interval, Clock::now() + interval });
        return kResultTrue;
    }

    tresult RunLoop::unregisterTimer (Linux::ITimerHandler* handler)
    {
        if (handler == nullptr)
            return kInvalidArgument;

        const std::lock_guard<std::mutex> guard (lock);
        const auto before = timers.size();
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const TimerEntry& e) { return e.handler == handler; }), timers.end());
        return timers.size() != before ? kResultTrue : kResultFalse;
    }

    size_t RunLoop::numEventHandlers() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return fds.size();
    }

    size_t RunLoop::numTimers() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return timers.size();
    }

    // One pass: wait for a descriptor or the nearest timer, call the ready descriptor handlers,
    // then the due timers. Anything registered by a descriptor handler during the pass is polled
    // from the next pass on.
    void RunLoop::dispatchOnce (int timeoutMilliseconds)
    {
        std::vector<FdEntry> watched;
        auto wait = timeoutMilliseconds;

        {
            const std::lock_guard<std::mutex> guard (lock);
            // Polling works on a copy so that the lock is free during the wait. `polled` is built
            // from it in the same order, so index i means the same entry in both.
            watched = fds;
            const auto now = Clock::now();

            for (const auto& timer : timers)
            {
                const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds> (timer.due - now).count();
                // Shortens the wait to the nearest timer. With a timeout of 5, a timer due in 3.7
                // ms gives 3, as the cast drops the fraction; one overdue by 2 ms is raised from
                // -2 to 0, so the poll returns at once.
                wait = std::min (wait, (int) std::max<long long> (0, untilDue));
            }
        }

        std::vector<pollfd> polled;

        for (const auto& entry : watched)
            polled.push_back ({ entry.fd, POLLIN, 0 });

        ::poll (polled.data(), (nfds_t) polled.size(), std::max (0, wait));

        // A callback may unregister handlers, its own or others': each one is checked again just
        // before it is called, outside the lock so that it can call back into the loop.
        const auto stillRegistered = [this] (auto& list, auto handler, auto&& extra)
        {
            const std::lock_guard<std::mutex> guard (lock);
            return std::any_of (list.begin(), list.end(), [&] (const auto& e) { return e.handler == handler && extra (e); });
        };

        for (size_t i = 0; i < polled.size(); ++i)
        {
            // poll reports POLLHUP and POLLERR without being asked for them; passing them on lets
            // the handler notice a closed or failed descriptor.
            if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;

            const auto fd = watched[i].fd;

            // Looks in the live list, not the copy, and matches the descriptor too, because the
            // handler may still be registered for a different one.
            if (stillRegistered (fds, watched[i].handler, [fd] (const FdEntry& e) { return e.fd == fd; }))
                watched[i].handler->onFDIsSet (fd);
        }

        std::vector<Linux::ITimerHandler*> due;

        {
            const std::lock_guard<std::mutex> guard (lock);
            const auto now = Clock::now();

            for (auto& timer : timers)
            {
                if (timer.due <= now)
                {
                    due.push_back (timer.handler);
                    // Counts from now, not from the missed due time, so late ticks don't pile up:
                    // a 10 ms timer due at 100 but reached at 137 fires once and is next due at
                    // 147.
                    timer.due = now + timer.interval;
                }
            }
        }

        for (auto* handler : due)
            if (stillRegistered (timers, handler, [] (const TimerEntry&) { return true; }))
                handler->onTimer();
    }

    void RunLoop::pump (int milliseconds)
    {
        // A condition that is never true makes the time limit the only way out.
        pumpUntil ([] { return false; }, milliseconds);
    }

    // Dispatches before the first check, so even a zero or negative timeout gives one pass. `done`
    // runs without the lock and may be called twice in the last round, so it must bear repeated
    // calls.
    bool RunLoop::pumpUntil (const std::function<bool()>& done, int timeoutMilliseconds)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, timeoutMilliseconds));

        // Short slices: `done` may turn on a state outside the loop's descriptors and timers (the X
        // server's window tree), so it is checked often, not only after an event.
        constexpr long long sliceMilliseconds = 5;

        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
            // A timeout of 12 ms is spent in waits of at most 5, 5 and then what is left; below 1
            // ms the wait is 0 and the loop polls without pausing until the deadline.
            dispatchOnce ((int) std::clamp<long long> (left, 0, sliceMilliseconds));

            if (done())
                return true;

            if (Clock::now() >= deadline)
                return done();
        }
    }

    //==============================================================================
    std::vector<ViewRect> PlugFrame::resizeRequests() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return requests;
    }

    tresult PlugFrame::queryInterface (const TUID targetIid, void** obj)
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (FUnknownPrivate::iidEqual (targetIid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (targetIid, FUnknown::iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }

        // Linux hosts offer their UI loop through the frame.
        if (FUnknownPrivate::iidEqual (targetIid, Linux::IRunLoop::iid))
            return RunLoop::get().queryInterface (targetIid, obj);

        *obj = nullptr;
        return kNoInterface;
    }

    tresult PlugFrame::resizeView (IPlugView* view, ViewRect* newSize)
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;

        {
            // The scope ends before onSize is called: a view that asks for another size from there
            // would otherwise deadlock on this non-recursive mutex.
            const std::lock_guard<std::mutex> guard (lock);
            // Recorded before the view answers, so a size that onSize refuses is in the list as
            // well.
            requests.push_back (*newSize);
        }

        // The host's window takes the size at once, so the view is told it has it.
        return view->onSize (newSize);
    }

    //==============================================================================
    View::View (Ptr<IPlugView> plugView)
        : view (std::move (plugView))
    {
        // Checked once here, which lets the other methods use the pointer without a test.
        if (view == nullptr)
            throw Error ("no view to wrap");

        const auto result = view->setFrame (&plugFrame);

        if (result != kResultOk)
            throw Error ("IPlugView::setFrame: " + resultName (result));
    }

    // The order matters: the view is removed while it still has its frame, through which it can
    // reach the loop to unregister. The frame is then cleared because `plugFrame` is destroyed
    // before the `view` pointer is released.
    View::~View()
    {
        remove();
        view->setFrame (nullptr);
    }

    bool View::supportsX11() const
    {
        return view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) == kResultTrue;
    }

    tresult View::attach (unsigned long parentWindow)
    {
        if (attached)
            return kResultFalse;

        const auto result = view->attached (reinterpret_cast<void*> (parentWindow), kPlatformTypeX11EmbedWindowID);
        // Set only on success, so a refused attach can be tried again and is never followed by a
        // removed() call.
        attached = result == kResultOk;
        return result;
    }

    tresult View::remove()
    {
        if (! attached)
            return kResultFalse;

        // Cleared before the call and whatever its answer, so each successful attach gets at most
        // one removed(), even when the destructor calls here again.
        attached = false;
        return view->removed();
    }

    ViewRect View::size() const
    {
        ViewRect rect;
        const auto result = view->getSize (&rect);

        if (result != kResultOk)
            throw Error ("IPlugView::getSize: " + resultName (result));

        return rect;
    }
}
