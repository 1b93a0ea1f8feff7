function gaussmex_build(outdir)
%GAUSSMEX_BUILD  Compile the gaussmex modules with this host's own mex.
%   gaussmex_build           writes the modules to the folder mex beside
%                            this file
%   gaussmex_build(outdir)   writes them to outdir
%
%   Run it from the folder that holds it: the top of a source checkout or
%   of the unpacked package gaussmex-<version>.tar.gz. It needs a C++17
%   compiler (GCC or clang, x86-64) that the host's mex command is set up
%   to use; neither CMake nor make is needed.
%
%   Each of tolmpost, tolmtrim, tolmpair, velmark and velquery is compiled
%   from its one source file with -O2 -ffp-contract=off -frounding-math and without
%   fast-math, the flags on which the results depend: they are bit for bit
%   those of the other builds. The help files and the demo are copied
%   beside the modules, so that help and demo_gaussmex work. Then:
%
%       addpath(outdir)
%
%   In Octave, mex is mkoctfile --mex. In MATLAB, mex is called with its
%   documented options: -compatibleArrayDims, for the separate-complex API
%   with 32-bit dimensions that the modules use, and the compiler variables
%   CXXFLAGS and CXXOPTIMFLAGS.
%
%   Errors (identifier gaussmex:gaussmex_build:<what>)
%     sources  the sources are not beside this file
%     outdir   outdir cannot be created
%     compile  a module did not compile (the compiler's messages precede)
%
%   See also CONTENTS.

root = fileparts(mfilename('fullpath'));
[sources, m_folders] = layout(root);
if nargin < 1 || isempty(outdir)
  outdir = fullfile(root, 'mex');
end
if exist(outdir, 'dir') ~= 7 && ~mkdir(outdir)
  error('gaussmex:gaussmex_build:outdir', ...
        'gaussmex_build: cannot create the folder %s', outdir);
end

% Module, and the folder of its source file.
modules = {'tolmpost', 'posterior'; 'tolmtrim', 'posterior'; ...
           'tolmpair', 'posterior'; 'velmark', 'gauss'; 'velquery', 'gauss'};
% Exactness: no fused multiply-add, no reassociation, no rewrite that holds
% only when rounding to nearest (-frounding-math). -fno-plt calls exp
% through the GOT without a stub, a few percent of the posterior modules'
% time. -Wno-psabi: the vector types never cross a call between
% instruction sets, so GCC's note on their calling convention does not
% apply.
flags = ['-std=c++17 -O2 -ffp-contract=off -fno-fast-math -frounding-math ' ...
         '-fvisibility=hidden -fno-plt -Wno-psabi'];
octave = exist('OCTAVE_VERSION', 'builtin') > 0;
if octave
  fprintf('gaussmex_build: Octave %s, mex (mkoctfile --mex) with %s\n', ...
          OCTAVE_VERSION, flags);
else
  fprintf('gaussmex_build: MATLAB %s, mex with %s\n', version, flags);
end

for i = 1:size(modules, 1)
  [name, folder] = modules{i, :};
  source = fullfile(sources, folder, [name '.cpp']);
  target = fullfile(outdir, [name '.' mexext]);
  try
    if octave
      compile_in_octave(source, target, flags);
    else
      compile_in_matlab(source, outdir, name, flags);
    end
  catch err
    error('gaussmex:gaussmex_build:compile', ...
          'gaussmex_build: %s did not compile: %s', name, err.message);
  end
  fprintf('gaussmex_build: %s from %s\n', target, source);
end

for i = 1:numel(m_folders)
  copyfile(fullfile(m_folders{i}, '*.m'), outdir);
  fprintf('gaussmex_build: the .m files of %s copied\n', m_folders{i});
end
fprintf('gaussmex_build: done; to use the modules: addpath(''%s'')\n', outdir);
end

% Where the sources and the .m files are: a source checkout keeps the
% sources in their folders (host/, cpu/, posterior/, gauss/) at the top,
% the help files in help/ and the demo in demo/; the package keeps the same
% source folders in src/ and the help files and the demo in inst/.
function [sources, m_folders] = layout(root)
if exist(fullfile(root, 'src', 'host'), 'dir') == 7
  sources = fullfile(root, 'src');
  m_folders = {fullfile(root, 'inst')};
else
  sources = root;
  m_folders = {fullfile(root, 'help'), fullfile(root, 'toolbox'), fullfile(root, 'demo')};
end
if exist(fullfile(sources, 'host', 'entry.h'), 'file') ~= 2 || ...
   exist(fullfile(m_folders{1}, 'Contents.m'), 'file') ~= 2
  error('gaussmex:gaussmex_build:sources', ...
        ['gaussmex_build: no gaussmex sources beside %s; run the copy at ' ...
         'the top of a source checkout or of the unpacked package'], root);
end
end

% Octave's mex takes the compiler flags from the environment; its own
% defaults come first so that ours win.
function compile_in_octave(source, target, flags)
saved = getenv('CXXFLAGS');
restore = onCleanup(@() setenv('CXXFLAGS', saved));
setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' ' flags]);
mex('-DGAUSSMEX_OCTAVE', '-o', target, source);
end

% MATLAB's mex takes the flags as compiler variables; $CXXFLAGS keeps its
% own first. CXXOPTIMFLAGS replaces its optimisation flags.
function compile_in_matlab(source, outdir, name, flags)
mex('-compatibleArrayDims', ['CXXFLAGS=$CXXFLAGS ' flags], ...
    'CXXOPTIMFLAGS=-O2 -DNDEBUG', '-outdir', outdir, '-output', name, source);
end
