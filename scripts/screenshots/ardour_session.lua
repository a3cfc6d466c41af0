-- Run by scripts/screenshots.sh in Ardour's headless Lua tool: a new session
-- on the dummy backend with one stereo track and Fernquill (LV2) on it, for
-- the Ardour window to open.
local dir, name, uri = arg[1], arg[2], arg[3]
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
local s = create_session(dir, name, 48000)
assert(s, "cannot create a session in " .. dir)
local tracks = s:new_audio_track(2, 2, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true)
local p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour cannot instantiate " .. uri)
assert(tracks:front():add_processor_by_index(p, 0, nil, true), "cannot insert the plug-in")
s:save_state("", false, false, false, false, false)
close_session()
