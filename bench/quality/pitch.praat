# One sound's pitch on a 10 ms grid, 60-600 Hz (Praat's autocorrelation method with its default
# voicing thresholds): the first frame's time, then one F0 per line, 0 where Praat finds no pitch.
form Pitch frames
    sentence Sound_file
    sentence Frames_file
endform

sound = Read from file: sound_file$
pitch = To Pitch: 0.01, 60, 600
frames = Get number of frames
firstTime = Get time from frame number: 1
text$ = fixed$ (firstTime, 6) + newline$
for frame to frames
    hz = Get value in frame: frame, "Hertz"
    if hz = undefined
        hz = 0
    endif
    text$ = text$ + fixed$ (hz, 3) + newline$
endfor
writeFile: frames_file$, text$
