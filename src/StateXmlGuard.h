#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// What juce::parseXML makes of a saved state's XML text (numBytes of UTF-8), or null where JUCE's
// parser cannot be trusted with the text. A "value" that `parameters` will read as a number (that
// of a child of the root whose "id" names one of its parameters) comes back with an exponent that
// JUCE's number reader can hold: the same number.
std::unique_ptr<juce::XmlElement> parseStateXml (const char* utf8Text, int numBytes,
                                                 const juce::AudioProcessorValueTreeState& parameters);
