-- Run by the VST 3 host tests in Ardour's headless Lua session tool, with
-- the bundle found through Ardour's VST 3 scan cache.
--   make DIR NAME: a new session on the dummy audio backend with one stereo
--     track, Ardour's own sine generator (SinGen) first on it and Fernquill
--     (VST 3) after it; prints the plug-in's controls as Ardour sees them,
--     sets Input 0.4, Output 0.8 and Dry/Wet 0.7, lets the engine run so the
--     processor receives them, and saves the session.
--   load DIR NAME: opens the saved session and prints the values Ardour
--     restored into the plug-in.
local mode, dir, name = arg[1], arg[2], arg[3]
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")

local function controls(plug)
  local found = {}
  for i = 0, plug:parameter_count() - 1 do
    if plug:parameter_is_control(i) and plug:parameter_is_input(i) then
      found[#found + 1] = i
    end
  end
  return found
end

-- A value set through Ardour reaches the processor in its next process
-- call; the session saves what the processor holds.
local function runEngine()
  for _ = 1, 10 do
    ARDOUR.LuaAPI.usleep(100000)
  end
end

if mode == "make" then
  local s = create_session(dir, name, 48000)
  assert(s, "cannot create a session in " .. dir)
  local tracks = s:new_audio_track(2, 2, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order,
                                   ARDOUR.TrackMode.Normal, true)
  local track = tracks:front()
  local gen = ARDOUR.LuaAPI.new_luaproc(s, "SinGen")
  assert(not gen:isnil(), "Ardour's SinGen is missing")
  assert(track:add_processor_by_index(gen, 0, nil, true), "cannot insert SinGen")
  local p = ARDOUR.LuaAPI.new_plugin(s, "Fernquill", ARDOUR.PluginType.VST3, "")
  assert(not p:isnil(), "Ardour cannot instantiate the VST 3 edition of Fernquill")
  assert(track:add_processor_by_index(p, 1, nil, true), "cannot insert the plug-in")
  local plug = p:to_insert():plugin(0)
  print("plugin " .. plug:name() .. " " .. plug:unique_id())
  for _, i in ipairs(controls(plug)) do
    local _, d = plug:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
    print(string.format("control %s %g %g %.9g", plug:parameter_label(i), d[2].lower, d[2].upper, d[2].normal))
  end
  local values = {0.4, 0.8, 0.7}
  for n, i in ipairs(controls(plug)) do
    ARDOUR.LuaAPI.set_processor_param(p, i, values[n])
  end
  runEngine()
  for _, i in ipairs(controls(plug)) do
    print(string.format("set %s %.9g", plug:parameter_label(i), ARDOUR.LuaAPI.get_processor_param(p, i, true)))
  end
  s:save_state("", false, false, false, false, false)
  close_session()
elseif mode == "load" then
  local s = load_session(dir, name)
  assert(s, "cannot load the session in " .. dir)
  local track = s:route_by_name("Mix")
  assert(not track:isnil(), "the session has no track Mix")
  local p = track:nth_plugin(1)
  assert(not p:isnil(), "the session's track has no second plug-in")
  local plug = p:to_insert():plugin(0)
  print("loaded " .. plug:name() .. " " .. plug:unique_id())
  for _, i in ipairs(controls(plug)) do
    print(string.format("restored %s %.9g", plug:parameter_label(i), ARDOUR.LuaAPI.get_processor_param(p, i, true)))
  end
  close_session()
else
  error("mode must be make or load")
end
