/*
 * Implements the objects a host hands to a VST3 plug-in: messages with their attribute lists, a
 * stream in memory, queues of parameter changes, a handler that records edits and restart
 * requests, and the application object that creates messages and lists on demand. Every
 * queryInterface here goes through answerQuery, which adds a reference for the caller.
 * ParameterChanges keeps one queue per parameter, and each queue keeps its points sorted by
 * offset. ComponentHandler guards its records with one mutex, and restartComponent wakes whoever
 * sits in waitForRestart.
 */
#include "Vst3Host.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <variant>

using namespace Steinberg;

namespace vst3host
{
    namespace
    {
        // Hands out `object` as the interface it was asked for, or as FUnknown.
        template <typename Object, typename... Interfaces>
        tresult answerQuery (Object* object, const TUID iid, void** obj)
        {
            // Without a place for the result there is nothing to answer. Past this check *obj is
            // null unless an interface matches, so a caller never sees a stale pointer after a
            // failure.
            if (obj == nullptr)
                return kInvalidArgument;

            *obj = nullptr;

            // The pointer is cast to the interface before it becomes void*, because with several
            // base classes each interface can sit at a different address inside the object. The
            // null test makes the first match win.
            const auto matches = [&] (auto* asInterface, const FUID& interfaceId)
            {
                if (*obj == nullptr && FUnknownPrivate::iidEqual (iid, interfaceId))
                    *obj = asInterface;
            };

            (matches (static_cast<Interfaces*> (object), Interfaces::iid), ...);

            // An object with two interfaces, such as MemoryStream, contains FUnknown twice, so a
            // direct cast would be ambiguous. Going through the first interface settles that and
            // gives the same FUnknown pointer each time, which callers may compare to tell whether
            // two interfaces belong to one object.
            if (*obj == nullptr && FUnknownPrivate::iidEqual (iid, FUnknown::iid))
                *obj = static_cast<FUnknown*> (static_cast<typename std::tuple_element<0, std::tuple<Interfaces...>>::type*> (object));

            if (*obj == nullptr)
                return kNoInterface;

            // The reference belongs to the caller, who has to release it. A failed query returns
            // earlier and adds none.
            object->addRef();
            return kResultOk;
        }

        void copyUtf8To16 (const std::string& text, Vst::String128 out)
        {
            size_t i = 0;

            // String128 holds 128 units, so at most 127 are copied and the last one stays free for
            // the terminator. Longer text is cut.
            for (; i < text.size() && i < 127; ++i)
                out[i] = (char16) (unsigned char) text[i];

            out[i] = 0;
        }

        //==============================================================================
        // Reference counted for real: the plug-in owns what the host's createInstance gives it.
        template <typename Interface>
        class HeapObject : public Interface
        {
        public:
            uint32 PLUGIN_API addRef() override    { return ++refCount; }

            uint32 PLUGIN_API release() override
            {
                // The new count is kept in a local variable because refCount no longer exists
                // after the delete. The atomic decrement lets only one thread see zero.
                const auto remaining = --refCount;

                if (remaining == 0)
                    delete this;

                return remaining;
            }

        protected:
            // Virtual so that the delete in release() destroys the derived object, and protected
            // so that outside code cannot delete through this base and bypass the count.
            virtual ~HeapObject() = default;

        private:
            // Starts at 1: whoever creates the object already holds a reference and gives it up
            // with release().
            std::atomic<uint32> refCount { 1 };
        };

        // Stores values by id together with their type. A value can only be read back as the type
        // it was set with: after setInt, getFloat on the same id returns kResultFalse and leaves
        // its output alone. Setting an id again replaces the old value, even one of another type.
        class AttributeList final : public HeapObject<Vst::IAttributeList>
        {
        public:
            tresult PLUGIN_API queryInterface (const TUID targetIid, void** obj) override
            {
                return answerQuery<AttributeList, Vst::IAttributeList> (this, targetIid, obj);
            }

            tresult PLUGIN_API setInt (AttrID id, int64 value) override        { return set (id, value); }
            tresult PLUGIN_API getInt (AttrID id, int64& value) override       { return get (id, value); }
            tresult PLUGIN_API setFloat (AttrID id, double value) override     { return set (id, value); }
            tresult PLUGIN_API getFloat (AttrID id, double& value) override    { return get (id, value); }

            tresult PLUGIN_API setString (AttrID id, const Vst::TChar* string) override
            {
                if (id == nullptr || string == nullptr)
                    return kInvalidArgument;

                std::u16string text;

                for (auto* c = string; *c != 0; ++c)
                    text += (char16_t) *c;

                values[id] = std::move (text);
                return kResultOk;
            }

            tresult PLUGIN_API getString (AttrID id, Vst::TChar* string, uint32 sizeInBytes) override
            {
                std::u16string text;

                // A null id also ends here with kResultFalse, since get() refuses it.
                if (string == nullptr || get (id, text) != kResultOk)
                    return kResultFalse;

                // The size arrives in bytes but the copy counts characters. With 8 bytes the
                // capacity is 4, so "hello" comes back as "hel" plus the terminator, still with
                // kResultOk.
                const auto capacity = sizeInBytes / sizeof (Vst::TChar);

                if (capacity == 0)
                    return kInvalidArgument;

                const auto length = std::min<size_t> (text.size(), capacity - 1);
                std::copy_n (text.begin(), length, string);
                string[length] = 0;
                return kResultOk;
            }

            tresult PLUGIN_API setBinary (AttrID id, const void* data, uint32 sizeInBytes) override
            {
                // A null pointer is accepted for an empty block, which is then stored as an empty
                // vector.
                if (id == nullptr || (data == nullptr && sizeInBytes > 0))
                    return kInvalidArgument;

                const auto* bytes = static_cast<const std::uint8_t*> (data);
                values[id] = std::vector<std::uint8_t> (bytes, bytes + sizeInBytes);
                return kResultOk;
            }

            tresult PLUGIN_API getBinary (AttrID id, const void*& data, uint32& sizeInBytes) override
            {
                if (id == nullptr)
                    return kInvalidArgument;

                const auto found = values.find (id);

                if (found == values.end())
                    return kResultFalse;

                // Reads the stored vector directly instead of using get(), whose copy would be
                // gone on return. The pointer handed out stays valid until this id is set again or
                // the list is destroyed; adding other ids does not move it.
                if (auto* bytes = std::get_if<std::vector<std::uint8_t>> (&found->second))
                {
                    data = bytes->data();
                    sizeInBytes = (uint32) bytes->size();
                    return kResultOk;
                }

                return kResultFalse;
            }

        private:
            template <typename Value>
            tresult set (AttrID id, Value value)
            {
                // A null id must be caught here, because the map key is a std::string and cannot
                // be built from a null pointer.
                if (id == nullptr)
                    return kInvalidArgument;

                values[id] = std::move (value);
                return kResultOk;
            }

            template <typename Value>
            tresult get (AttrID id, Value& value) const
            {
                if (id == nullptr)
                    return kInvalidArgument;

                const auto found = values.find (id);

                if (found == values.end())
                    return kResultFalse;

                if (auto* stored = std::get_if<Value> (&found->second))
                {
                    value = *stored;
                    return kResultOk;
                }

                return kResultFalse;
            }

            std::map<std::string, std::variant<int64, double, std::u16string, std::vector<std::uint8_t>>> values;
        };

        class Message final : public HeapObject<Vst::IMessage>
        {
        public:
            tresult PLUGIN_API queryInterface (const TUID targetIid, void** obj) override
            {
                return answerQuery<Message, Vst::IMessage> (this, targetIid, obj);
            }

            // The returned text belongs to the message and lasts until the next setMessageID or
            // the end of the message.
            FIDString PLUGIN_API getMessageID() override             { return messageId.c_str(); }
            void PLUGIN_API setMessageID (FIDString id) override     { messageId = id != nullptr ? id : ""; }
            // Adds no reference: the list belongs to the message, and a caller who wants to keep
            // it longer has to call addRef itself.
            Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes.get(); }

        private:
            std::string messageId;
            Ptr<AttributeList> attributes = owned (new AttributeList());
        };
    }

    //==============================================================================
    tresult MemoryStream::queryInterface (const TUID targetIid, void** obj)
    {
        return answerQuery<MemoryStream, IBStream, ISizeableStream> (this, targetIid, obj);
    }

    tresult MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;

        if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
            return kInvalidArgument;

        // The cursor may lie past the end after a seek or a shrink, which would make the
        // difference negative; that counts as nothing left. With 10 bytes and the cursor at 8, a
        // request for 5 delivers 2.
        const auto available = std::max<int64_t> (0, (int64_t) bytes.size() - cursor);
        const auto count = (int32) std::min<int64_t> (numBytes, available);

        if (count > 0)
            std::memcpy (buffer, bytes.data() + cursor, (size_t) count);

        cursor += count;

        // A short or empty read still returns kResultOk, so this count is the caller's only sign
        // that the end was reached.
        if (numBytesRead != nullptr)
            *numBytesRead = count;

        return kResultOk;
    }

    tresult MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
    {
        // Counts every call, including those rejected below.
        ++numWriteCalls;

        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;

        if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
            return kInvalidArgument;

        const auto end = cursor + numBytes;

        // Grows the stream only when the write passes its end; overwriting in the middle keeps the
        // tail. A gap left by seeking is filled with zeros: with 4 bytes and the cursor at 6,
        // writing 3 gives 9 bytes, and bytes 4 and 5 are zero.
        if ((size_t) end > bytes.size())
            bytes.resize ((size_t) end);

        if (numBytes > 0)
            std::memcpy (bytes.data() + cursor, buffer, (size_t) numBytes);

        cursor = end;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult MemoryStream::seek (int64 pos, int32 mode, int64* result)
    {
        int64_t base = 0;

        switch (mode)
        {
            case kIBSeekSet: base = 0; break;
            case kIBSeekCur: base = cursor; break;
            case kIBSeekEnd: base = (int64_t) bytes.size(); break;
            default:         return kInvalidArgument;
        }

        // Limits the target to 0 up to the largest int32. The upper test subtracts, because adding
        // a huge pos to base could overflow. With 10 bytes, kIBSeekEnd and -4 leads to 6, while
        // -11 is refused and the cursor stays put. Positions past the end are allowed and do not
        // change the size by themselves.
        if ((pos < 0 && base + pos < 0) || (pos > 0 && base > std::numeric_limits<int32>::max() - pos))
            return kResultFalse;

        cursor = base + pos;

        if (result != nullptr)
            *result = cursor;

        return kResultOk;
    }

    tresult MemoryStream::tell (int64* pos)
    {
        if (pos == nullptr)
            return kInvalidArgument;

        *pos = cursor;
        return kResultOk;
    }

    tresult MemoryStream::getStreamSize (int64& size)
    {
        size = (int64) bytes.size();
        return kResultOk;
    }

    tresult MemoryStream::setStreamSize (int64 size)
    {
        if (size < 0 || size > std::numeric_limits<int32>::max())
            return kInvalidArgument;

        // New bytes are zero. The cursor is left where it is, even if the stream now ends before
        // it; read() copes with that.
        bytes.resize ((size_t) size);
        return kResultOk;
    }

    //==============================================================================
    tresult ParamValueQueue::queryInterface (const TUID targetIid, void** obj)
    {
        return answerQuery<ParamValueQueue, Vst::IParamValueQueue> (this, targetIid, obj);
    }

    tresult ParamValueQueue::getPoint (int32 index, int32& sampleOffset, ParamValue& value)
    {
        if (index < 0 || index >= (int32) points.size())
            return kInvalidArgument;

        sampleOffset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }

    tresult ParamValueQueue::addPoint (int32 sampleOffset, ParamValue value, int32& index)
    {
        // Points stay ordered by offset; a second point at one offset replaces the first.
        auto position = std::lower_bound (points.begin(), points.end(), sampleOffset,
                                          [] (const auto& point, int32 offset) { return point.first < offset; });

        // The insert shifts later points: with points at 0 and 64, adding 32 returns index 1 and
        // moves 64 to index 2, so indices returned earlier can go stale. The iterator is
        // reassigned because inserting may reallocate the storage.
        if (position != points.end() && position->first == sampleOffset)
            position->second = value;
        else
            position = points.insert (position, { sampleOffset, value });

        index = (int32) (position - points.begin());
        return kResultOk;
    }

    void ParameterChanges::add (ParamID id, int32 sampleOffset, ParamValue value)
    {
        int32 index = 0;

        // The index first receives the queue's position and then the point's; neither is needed
        // here.
        if (auto* queue = addParameterData (id, index))
            queue->addPoint (sampleOffset, value, index);
    }

    // Returns copies in offset order, or an empty list if the parameter has no queue.
    std::vector<std::pair<int32, ParamValue>> ParameterChanges::pointsFor (ParamID id)
    {
        std::vector<std::pair<int32, ParamValue>> result;

        for (auto& queue : queues)
        {
            if (queue->getParameterId() != id)
                continue;

            for (int32 i = 0; i < queue->getPointCount(); ++i)
            {
                int32 offset = 0;
                ParamValue value = 0;
                queue->getPoint (i, offset, value);
                result.emplace_back (offset, value);
            }
        }

        return result;
    }

    tresult ParameterChanges::queryInterface (const TUID targetIid, void** obj)
    {
        return answerQuery<ParameterChanges, Vst::IParameterChanges> (this, targetIid, obj);
    }

    Vst::IParamValueQueue* ParameterChanges::getParameterData (int32 index)
    {
        return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
    }

    Vst::IParamValueQueue* ParameterChanges::addParameterData (const ParamID& id, int32& index)
    {
        for (size_t i = 0; i < queues.size(); ++i)
        {
            if (queues[i]->getParameterId() == id)
            {
                index = (int32) i;
                return queues[i].get();
            }
        }

        // Each queue is allocated on its own, so pointers handed out earlier stay valid when the
        // list grows. Asking again for a known id returns its existing queue, which keeps one
        // queue per parameter.
        queues.push_back (std::make_unique<ParamValueQueue> (id));
        index = (int32) queues.size() - 1;
        return queues.back().get();
    }

    //==============================================================================
    std::vector<ComponentHandler::Edit> ComponentHandler::edits() const
    {
        // Returns a copy made under the lock, so the caller can go through it while further edits
        // are being recorded.
        const std::lock_guard<std::mutex> guard (lock);
        return recordedEdits;
    }

    std::vector<int32> ComponentHandler::restartFlags() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return recordedRestarts;
    }

    void ComponentHandler::clear()
    {
        const std::lock_guard<std::mutex> guard (lock);
        recordedEdits.clear();
        recordedRestarts.clear();
    }

    // Restarts recorded before the call count too, so call clear() first to wait for a new one.
    // One single request must carry all the flags asked for: waiting for 3 succeeds on a recorded
    // 7, but not on a 1 and a 2. Returns false if the timeout passes without a match.
    bool ComponentHandler::waitForRestart (int32 flags, std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> guard (lock);

        return restarted.wait_for (guard, timeout, [&]
        {
            return std::any_of (recordedRestarts.begin(), recordedRestarts.end(),
                                [flags] (int32 f) { return (f & flags) == flags; });
        });
    }

    tresult ComponentHandler::queryInterface (const TUID targetIid, void** obj)
    {
        return answerQuery<ComponentHandler, Vst::IComponentHandler> (this, targetIid, obj);
    }

    tresult ComponentHandler::beginEdit (ParamID id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Begin and end carry no value, so 0.0 just fills the field.
        recordedEdits.push_back ({ Edit::Kind::begin, id, 0.0 });
        return kResultOk;
    }

    tresult ComponentHandler::performEdit (ParamID id, ParamValue valueNormalized)
    {
        const std::lock_guard<std::mutex> guard (lock);
        recordedEdits.push_back ({ Edit::Kind::perform, id, valueNormalized });
        return kResultOk;
    }

    tresult ComponentHandler::endEdit (ParamID id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        recordedEdits.push_back ({ Edit::Kind::end, id, 0.0 });
        return kResultOk;
    }

    tresult ComponentHandler::restartComponent (int32 flags)
    {
        {
            // The record is made under the lock, so a waiter cannot miss it between its check and
            // going to sleep. The lock is dropped before the notification, so the woken thread
            // need not wait for it.
            const std::lock_guard<std::mutex> guard (lock);
            recordedRestarts.push_back (flags);
        }

        restarted.notify_all();
        return kResultOk;
    }

    //==============================================================================
    tresult HostApplication::queryInterface (const TUID targetIid, void** obj)
    {
        return answerQuery<HostApplication, Vst::IHostApplication> (this, targetIid, obj);
    }

    tresult HostApplication::getName (Vst::String128 name)
    {
        if (name == nullptr)
            return kInvalidArgument;

        copyUtf8To16 ("vst3host", name);
        return kResultOk;
    }

    tresult HostApplication::createInstance (TUID cid, TUID interfaceId, void** obj)
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        if (cid == nullptr || interfaceId == nullptr)
            return kInvalidArgument;

        FUnknown* made = nullptr;

        // The class id is compared with interface ids, as these two classes are requested by the
        // id of their interface.
        if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid))
            made = static_cast<Vst::IMessage*> (new Message());
        else if (FUnknownPrivate::iidEqual (cid, Vst::IAttributeList::iid))
            made = static_cast<Vst::IAttributeList*> (new AttributeList());
        else
            return kNoInterface;

        // The new object starts with one reference and a successful query adds the caller's. The
        // release then drops the first, leaving the caller as sole owner. If the query fails, the
        // same release destroys the object and *obj stays null.
        const auto result = made->queryInterface (interfaceId, obj);
        made->release();
        return result;
    }
}
