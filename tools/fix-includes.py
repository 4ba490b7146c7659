#!/usr/bin/env python3
# Rewrites the project's quoted includes as paths from the repository root
# (what tools/checks.d/includes.sh asks for): each name is looked for as the
# compiler would (beside the including file, then in the include folders the
# build used to give), and written as the path of the file found.
#   python3 tools/fix-includes.py            list what it would change
#   python3 tools/fix-includes.py --apply    change the files
import os, re, sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
apply = '--apply' in sys.argv
dirs = ['', 'framework', 'framework/interfaces', 'tests', 'tests/soundfont', 'modules/soundfont', 'tests/oscillator']
skip=('build','.deps','.git')
inc=re.compile(r'^(\s*#\s*include\s*)"([^"]+)"', re.M)
changes=0; amb=[]; unresolved=[]
for d,subs,files in os.walk(root):
    rel=os.path.relpath(d,root)
    if rel.split(os.sep)[0] in skip: subs[:]=[]; continue
    for f in files:
        if not f.endswith(('.cpp','.h','.hpp','.c','.rc')): continue
        p=os.path.join(d,f)
        s=open(p,encoding='utf-8',errors='surrogateescape').read()
        def fix(m):
            global changes
            name=m.group(2)
            cands=[]
            here=os.path.normpath(os.path.join(d,name))
            if os.path.isfile(here): cands.append(os.path.relpath(here,root))
            for x in dirs:
                q=os.path.normpath(os.path.join(root,x,name))
                if os.path.isfile(q):
                    r=os.path.relpath(q,root)
                    if r not in cands: cands.append(r)
            if not cands:
                unresolved.append((os.path.relpath(p,root),name)); return m.group(0)
            if len(cands)>1: amb.append((os.path.relpath(p,root),name,cands))
            new=cands[0]
            if new!=name:
                changes+=1
                if not apply: print(os.path.relpath(p,root) + ': "' + name + '" -> "' + new + '"')
                return m.group(1)+'"'+new+'"'
            return m.group(0)
        t=inc.sub(fix,s)
        if t!=s and apply: open(p,'w',encoding='utf-8',errors='surrogateescape').write(t)
print('changes',changes)
for u in unresolved: print('not found:', u[0], '"' + u[1] + '"')
