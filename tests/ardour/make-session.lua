-- Builds a session as a new user would in Ardour's window: one audio track with strict I/O
-- (mono or stereo input, stereo output into the master bus), one silent region that the test
-- then overwrites with its voice, and optionally Orvo inserted first on the track.
--
-- Settings come from the environment:
--   ORVO_SESSION_DIR, ORVO_SESSION_NAME, ORVO_RATE, ORVO_LENGTH (samples), ORVO_CHANNELS (1 or 2),
--   ORVO_PLUGIN ("none", "VST3" or "LV2"), ORVO_PLUGIN_NAME (name or URI), ORVO_PITCH (semitones,
--   empty for the defaults).

local function setting (name)
	local value = os.getenv (name)
	assert (value ~= nil, "missing " .. name)
	return value
end

local dir = setting ("ORVO_SESSION_DIR")
local name = setting ("ORVO_SESSION_NAME")
local rate = tonumber (setting ("ORVO_RATE"))
local length = tonumber (setting ("ORVO_LENGTH"))
local channels = tonumber (setting ("ORVO_CHANNELS"))
local kind = setting ("ORVO_PLUGIN")
local pitch = os.getenv ("ORVO_PITCH") or ""

-- PITCH is the control named "Pitch": a parameter in the framework's normalised units in VST3
-- (-12..12 semitones onto 0..1), a control port in semitones in LV2.
function setPitch (plugin, kind, semitones)
	local p = plugin:to_insert ():plugin (0)
	for i = 0, p:parameter_count () - 1 do
		if p:parameter_label (i) == "Pitch" then
			local value = kind == "VST3" and (semitones + 12) / 24 or semitones
			return ARDOUR.LuaAPI.set_processor_param (plugin, i, value)
		end
	end
	return false
end

-- What Ardour found of one plug-in type, for the message when Orvo is not among them.
function knownPlugins (type)
	local names = {}
	for info in ARDOUR.LuaAPI.list_plugins ():iter () do
		if info.type == type then
			names[#names + 1] = info.name .. " <" .. info.unique_id .. ">"
		end
	end
	return #names .. " found: " .. table.concat (names, ", ")
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
assert (AudioEngine:start (false) == 0, "engine does not start")
assert (create_session (dir, name, rate), "no session")

local tracks = Session:new_audio_track (channels, 2, nil, 1, "Voice",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
track:set_strict_io (true)

-- Rendering the empty track gives a source of the right length, rate and channel count.
local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), track:main_outs (), false, "voice")
assert (not region:isnil (), "no region")
track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)
-- The script API offers no session range, which is what the export renders: a range marker over
-- the region is made into one in the saved file below (a fresh process reads it back as the range).
Session:locations ():add_range (Temporal.timepos_t (0), Temporal.timepos_t (length))

if kind ~= "none" then
	local types = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, setting ("ORVO_PLUGIN_NAME"), types[kind], "")
	assert (not plugin:isnil (), kind .. " plug-in '" .. setting ("ORVO_PLUGIN_NAME") .. "' not found; " .. knownPlugins (types[kind]))
	assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "plug-in not inserted")

	if pitch ~= "" then
		assert (setPitch (plugin, kind, tonumber (pitch)), "no PITCH control")
	end
end

-- A control change reaches the plug-in in its next processing cycles: let a few pass before the
-- plug-in's state is saved.
ARDOUR.LuaAPI.usleep (500000)
Session:save_state ("", false, false, false, false, false)
close_session ()

local path = dir .. "/" .. name .. ".ardour"
local file = assert (io.open (path, "r"))
local xml = file:read ("a")
file:close ()
local edited, count = xml:gsub ('name="range1"(.-)flags="IsRangeMarker"', 'name="session"%1flags="IsSessionRange"')
assert (count == 1, "no range marker in the saved session")
file = assert (io.open (path, "w"))
file:write (edited)
file:close ()
print ("ORVO-SESSION-SAVED")
