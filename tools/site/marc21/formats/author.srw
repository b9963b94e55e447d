[HeaderNumber]
1
[KeyOptions]
30
0
if p(v100^a) then if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v100^a),'|') then &uf('+961*2#',v100^a) else if s('|,|/|:|;|') : s('|',&uf('+961.1#',v100^a),'|') then &uf('+961*1#',v100^a) else v100^a fi fi else if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v110^a),'|') then &uf('+961*2#',v110^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v110^a),'|') then &uf('+961*1#',v110^a) else v110^a fi fi fi
30
0
if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v245^a),'|') then &uf('+961*2#',v245^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v245^a),'|') then &uf('+961*1#',v245^a) else v245^a fi fi
[HeaderFormat]
'<h3>',if p(v100^a) then &uf('+3H',if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v100^a),'|') then &uf('+961*2#',v100^a) else if s('|,|/|:|;|') : s('|',&uf('+961.1#',v100^a),'|') then &uf('+961*1#',v100^a) else v100^a fi fi) else if p(v110^a) then &uf('+3H',if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v110^a),'|') then &uf('+961*2#',v110^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v110^a),'|') then &uf('+961*1#',v110^a) else v110^a fi fi) else '~~No author~~' fi fi,'</h3>'
